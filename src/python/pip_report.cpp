#include "python/pip_report.h"

#include "core/lossy_utf8.h"
#include "core/text.h"
#include "process/child_env_scrub.h"
#include "python/pip_failure.h"
#include "python/pip_output_text.h"
#include "python/python_command.h"
#include "python/python_hosts.h"
#include "python/run_with_timeout.h"

namespace velto::python {
namespace {

std::string ssl_missing_explanation(std::optional<std::string_view> python) {
  const std::string index(kIndexHost);
  SslProbe probe = python ? probe_ssl_import(*python) : SslProbe{};
  switch (probe.kind) {
    case SslProbe::Kind::kFails:
      return "This Python really was built without the ssl module, so pip cannot reach " + index + " at all (" +
             probe.detail +
             "). Use your distro's regular python3 (it ships with ssl), or reinstall python3 via your package "
             "manager (pyenv builds need the OpenSSL headers installed first, e.g. libssl-dev / openssl-devel), "
             "then retry.";
    case SslProbe::Kind::kImports:
      return "pip could not reach " + index +
             " because Python's ssl module failed to load, but re-checked in a cleaned environment, the SAME "
             "interpreter imports ssl just fine. This is an environment problem, not a broken Python install, and "
             "Velto AI already retried the step automatically once the environment checked out clean; it failed "
             "the same way again. Tell us which Linux distro and packaging (AppImage, deb, ...) you're running so "
             "we can find what keeps poisoning the ssl module on your machine.";
    case SslProbe::Kind::kCouldNotRun:
      break;
  }
  return "pip could not reach " + index +
         " because Python's ssl module failed to load, and Velto AI could not re-run the interpreter to tell "
         "whether that is a real gap in this Python or an environment problem. Check with  python3 -c \"import "
         "ssl\"  in a plain terminal, outside this app. If that works, restart Velto AI and retry; if it fails too, "
         "reinstall python3 via your package manager (pyenv builds need the OpenSSL headers installed first, e.g. "
         "libssl-dev / openssl-devel).";
}

bool names_missing_package(std::string_view output) {
  std::string lowered = core::to_lower_ascii(output);
  for (std::string_view marker :
       {"could not find a version", "no matching distribution", "no module named", "modulenotfounderror"}) {
    if (lowered.find(marker) != std::string::npos) return true;
  }
  return false;
}

// "<first line of --version> at <path>", or the path alone.
std::string interpreter_description(std::string_view python) {
  auto command = python_command_str(python);
  command.arg("--version");
  auto run = run_with_timeout(command);
  if (!run) return std::string(python);
  std::string text = process::lossy_utf8(run->stdout_bytes + run->stderr_bytes);
  std::string_view trimmed = core::trim(text);
  std::string_view line = core::trim(trimmed.substr(0, trimmed.find('\n')));
  if (line.empty()) return std::string(python);
  return std::string(line) + " at " + std::string(python);
}

}  // namespace

SslProbe probe_ssl_import(std::string_view python) {
  auto command = core::child_command_str(python);
  command.args = {"-c", "import ssl"};
  auto run = run_with_timeout(command);
  if (!run) return {SslProbe::Kind::kCouldNotRun, {}};
  if (run->exit_code == 0) return {SslProbe::Kind::kImports, {}};
  std::string detail(core::trim(process::lossy_utf8(run->stderr_bytes)));
  return {SslProbe::Kind::kFails, detail.empty() ? std::string("no ssl module") : detail};
}

std::string handle_pip_ssl_failure(std::string_view output, std::optional<std::string_view> python) {
  std::string tail = pip_output_tail(output);
  PipFailureKind kind = classify_pip_output(output);
  std::string explanation =
      kind == PipFailureKind::kSslMissing ? ssl_missing_explanation(python) : explain_pip_failure(kind, output);
  std::string body;
  if (!explanation.empty()) {
    body = explanation + "\n\n--- pip output ---\n" + tail;
  } else if (!tail.empty()) {
    body = tail;
  } else {
    // Nothing but notices: still say why the install stopped.
    body = explain_pip_spawn_failure({{}, std::string(output), true});
  }
  if (python && names_missing_package(output)) {
    body += "\n\nVelto AI used " + interpreter_description(*python) + ".";
  }
  return body;
}

}  // namespace velto::python
