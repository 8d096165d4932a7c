#include "python/probe_output.h"

#include <algorithm>

#include "core/text.h"
#include "platform/platform_facts.h"
#include "python/pip_failure.h"

namespace velto::python {
namespace {

bool contains(std::string_view text, std::string_view needle) { return text.find(needle) != std::string_view::npos; }

std::string joined(const std::vector<std::string>& parts) {
  std::string text;
  for (const auto& part : parts) text += (text.empty() ? "" : ", ") + part;
  return text;
}

std::string native_library_text() { return explain_pip_failure(PipFailureKind::kNativeLoadFailure, ""); }


}  // namespace

std::string probe_script(const std::vector<std::string>& import_names) {
  std::string list;
  for (const auto& name : import_names) list += (list.empty() ? "\"" : ", \"") + name + "\"";
  return R"PY(import importlib, re, sys
def _say(line):
    try:
        sys.stdout.write(line + "\n")
        sys.stdout.flush()
    except BaseException:
        pass
_say("PROBE_VENV " + ("1" if sys.prefix != getattr(sys, "base_prefix", sys.prefix) else "0"))
for _name in [)PY" + list +
         R"PY(]:
    _say("PROBE_TRY " + _name)
    try:
        importlib.import_module(_name)
        _say("PROBE_OK " + _name)
    except BaseException as _error:
        try:
            _detail = type(_error).__name__ + ": " + re.sub(r"\s+", " ", str(_error))
        except BaseException:
            _detail = type(_error).__name__
        _say("PROBE_FAIL " + _name + " :: " + _detail)
_say("PROBE_DONE")
)PY";
}

std::optional<std::string> probe_progress_text(std::string_view line) {
  std::string_view text = core::trim(line);
  if (text.starts_with("PROBE_TRY ")) return "Importing " + std::string(text.substr(10)) + "...";
  if (text.starts_with("PROBE_FAIL ")) {
    std::string_view rest = text.substr(11);
    return std::string(core::trim(rest.substr(0, rest.find(" :: ")))) + " does not import.";
  }
  return std::nullopt;
}

ImportProbeResult read_probe_run(const CheckRun& run) {
  ImportProbeResult result;
  if (run.start_error) {
    result.broken.emplace_back("python", *run.start_error);
    return result;
  }
  std::optional<std::string> current;
  for (std::string_view raw : core::line_pieces(run.stdout_text)) {
    std::string_view line = core::trim(raw);
    if (line.starts_with("PROBE_VENV ")) {
      result.in_venv = core::trim(line.substr(11)) == "1";
    } else if (line.starts_with("PROBE_TRY ")) {
      current = std::string(core::trim(line.substr(10)));
    } else if (line.starts_with("PROBE_OK ")) {
      if (current == core::trim(line.substr(9))) current.reset();
    } else if (line.starts_with("PROBE_FAIL ")) {
      std::string_view rest = line.substr(11);
      size_t separator = rest.find(" :: ");
      std::string module(core::trim(rest.substr(0, separator)));
      std::string detail = separator == std::string_view::npos ? std::string("no detail from python")
                                                               : std::string(core::trim(rest.substr(separator + 4)));
      if (current == module) current.reset();
      result.failures.emplace_back(module, detail);
      if (contains(core::to_lower_ascii(detail), "modulenotfounderror")) {
        result.missing.push_back(module);
      } else {
        result.broken.emplace_back(module, detail);
      }
    } else if (line == "PROBE_DONE") {
      result.done = true;
      current.reset();
    }
  }
  if (!(run.exited_cleanly && result.done)) {
    result.stopped_at = current;
    result.ended_with_error = !run.exited_cleanly;
  }
  result.timed_out = run.timed_out;
  if (result.timed_out) result.done = false;
  if (result.stopped_at) {
    auto lines = core::line_pieces(run.stderr_text);
    for (auto it = lines.rbegin(); it != lines.rend(); ++it) {
      std::string_view line = core::trim(*it);
      if (line.empty()) continue;
      if (classify_pip_output(line) != PipFailureKind::kUnrecognised) {
        result.broken.emplace_back(*result.stopped_at, std::string(line));
        result.stopped_at.reset();
        break;
      }
    }
  }
  return result;
}

bool is_required_module(const std::vector<EnvPackage>& packages, std::string_view import_name) {
  auto found = std::ranges::find_if(packages, [&](const auto& package) { return package.import_name == import_name; });
  return found == packages.end() || found->required;
}

std::string describe_missing_module(const std::vector<ModuleDetail>& failures, std::string_view module) {
  auto found = std::ranges::find_if(failures, [&](const auto& failure) { return failure.first == module; });
  if (found == failures.end()) return std::string(module);
  std::string_view detail = found->second;
  size_t at = detail.find("No module named");
  if (at == std::string_view::npos) return std::string(module);
  size_t quote_at = detail.find_first_not_of(" \t\r\n", at + 15);
  if (quote_at == std::string_view::npos || (detail[quote_at] != '\'' && detail[quote_at] != '"')) {
    return std::string(module);
  }
  size_t end = detail.find(detail[quote_at], quote_at + 1);
  if (end == std::string_view::npos) return std::string(module);
  std::string_view needed = detail.substr(quote_at + 1, end - quote_at - 1);
  if (needed.empty() || needed == module) return std::string(module);
  return std::string(module) + " (needs " + std::string(needed) + ")";
}

ProbeVerdict judge_import_probe(const std::vector<EnvPackage>& packages, const ImportProbeResult& probe,
                                bool after_install) {
  if (probe.done && probe.missing.empty() && probe.broken.empty() && !probe.stopped_at && !probe.timed_out &&
      !probe.ended_with_error) {
    return ProbeClean{};
  }
  if (probe.timed_out) {
    return ProbeFail{"The check of the ComfyUI environment did not finish within 5 minutes and was stopped." +
                     (probe.stopped_at ? " It was importing " + *probe.stopped_at + "." : std::string()) +
                     (platform::this_build_facts().windows
                          ? " A Windows dialog from the library loader sitting behind the app will do that. Bring any "
                            "hidden dialog to the front and close it, then press Repair environment."
                          : " A native library that hangs while it loads will do that. Press Repair environment; if "
                            "the graphics driver was just updated, restart the computer first.")};
  }
  if (probe.stopped_at) {
    return ProbeFail{"The Python environment crashed while importing " + *probe.stopped_at +
                     ", so it cannot start ComfyUI. A crash at import time (" +
                     (platform::this_build_facts().windows ? "0xC0000005 on Windows" : "a segmentation fault") +
                     ") means a native library the package loads does not match this machine. " +
                     native_library_text()};
  }
  for (const auto& [module, detail] : probe.broken) {
    if (!is_required_module(packages, module)) continue;
    std::string advice = explain_pip_failure(classify_pip_output(detail), detail);
    if (advice.empty()) advice = "Press Repair environment to rebuild the environment from scratch.";
    return ProbeFail{"The ComfyUI environment cannot import " + module + ": " + detail + "\n\n" + advice};
  }
  if (std::ranges::any_of(probe.missing, [](const auto& module) {
        return module == "torch" || module == "torchvision" || module == "torchaudio";
      })) {
    return ProbeFail{"PyTorch is not in the ComfyUI environment at all (" + joined(probe.missing) +
                     " could not be imported), so the install did not finish. Press Repair environment: it rebuilds "
                     "the environment and fetches the PyTorch build that matches the card in this machine."};
  }
  if (!after_install) {
    std::vector<std::string> pip_names;
    for (const auto& module : probe.missing) {
      auto found = std::ranges::find_if(packages, [&](const auto& package) { return package.import_name == module; });
      if (found == packages.end()) continue;
      if (std::ranges::find(pip_names, found->pip_name) == pip_names.end()) pip_names.push_back(found->pip_name);
    }
    if (!pip_names.empty()) return ProbeInstall{std::move(pip_names)};
  }
  std::vector<std::string> still_missing;
  for (const auto& module : probe.missing) {
    if (is_required_module(packages, module)) still_missing.push_back(describe_missing_module(probe.failures, module));
  }
  if (!still_missing.empty()) {
    return ProbeFail{"These packages are still missing from the ComfyUI environment after a reinstall: " +
                     joined(still_missing) +
                     ". ComfyUI cannot start without them. Press Repair environment to rebuild the environment from "
                     "scratch, and if that fails too, send us the install log."};
  }
  if (probe.done && probe.ended_with_error) {
    return ProbeFail{"Every package imported, but the interpreter itself then ended with an error, which is a native "
                     "library failing as it unloads. " +
                     native_library_text()};
  }
  if (probe.done) {
    std::vector<std::string> optional;
    for (const auto& module : probe.missing) optional.push_back(describe_missing_module(probe.failures, module));
    for (const auto& [module, detail] : probe.broken) optional.push_back(module + " (" + detail + ")");
    if (optional.empty()) return ProbeClean{};
    return ProbeWarn{"These optional packages do not import: " + joined(optional) +
                     ". ComfyUI starts without them, but the nodes that use them will not appear."};
  }
  return ProbeFail{"The check of the ComfyUI environment did not run to the end, so the environment cannot be called "
                   "ready. Press Repair environment to rebuild it."};
}

}  // namespace velto::python
