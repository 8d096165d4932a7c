#include "comfy/torch_python_choice.h"

#include <algorithm>
#include <set>

#include <re2/re2.h>

#include "comfy/named_entry.h"
#include "net/http_client.h"
#include "python/private_python_manifest.h"
#include "python/python_candidates.h"

namespace velto::comfy {
namespace {

using python::InterpreterEntry;
using python::PythonVersion;

const RE2& wheel_tag_regex() {
  static const RE2 pattern(R"(cp3(\d{1,2})-cp3\d{1,2})");
  return pattern;
}

std::optional<PythonVersion> default_private_version() {
  auto version = python::read_private_python_manifest();
  if (!version || version->first < 0 || version->second < 0) return std::nullopt;
  return PythonVersion{static_cast<uint32_t>(version->first), static_cast<uint32_t>(version->second)};
}

// The versions every package's page offers, or nothing when a page could not
// be read (the check then gives up quietly).
std::optional<std::set<PythonVersion>> supported_versions(const std::optional<std::string>& index,
                                                          const std::vector<std::string>& packages,
                                                          const std::string& simple_index) {
  std::string base = index.value_or(simple_index);
  while (!base.empty() && base.back() == '/') base.pop_back();
  std::optional<std::set<PythonVersion>> supported;
  for (const auto& spec : packages) {
    std::string name = spec.substr(0, spec.find('['));
    net::HttpRequest request;
    request.url = base + "/" + name + "/";
    request.user_agent = "DuvodAV/3.0";
    request.connect_timeout = std::chrono::seconds(10);
    request.total_timeout = std::chrono::seconds(20);
    auto reply = net::http_call(request);
    if (!reply || reply->head.status < 200 || reply->head.status > 299) return std::nullopt;
    auto found = wheel_versions_in(reply->body);
    std::set<PythonVersion> versions(found.begin(), found.end());
    if (!supported) {
      supported = std::move(versions);
    } else {
      std::set<PythonVersion> both;
      std::ranges::set_intersection(*supported, versions, std::inserter(both, both.begin()));
      supported = std::move(both);
    }
  }
  return supported;
}

std::string refusal_text(PythonVersion cur, const std::set<PythonVersion>& supported,
                         const std::vector<InterpreterEntry>& candidates, bool any_supported, std::string_view hint,
                         bool new_environment) {
  std::vector<std::string> names;
  for (auto version : supported) names.push_back(python::version_text(version));
  std::ranges::sort(names);
  std::string list;
  for (const auto& name : names) list += (list.empty() ? "" : ", ") + name;
  const std::string& example = names.back();
  std::string interpreters = python::python_list_text(candidates);
  std::string current = python::version_text(cur);
  if (!any_supported) {
    return "This environment's Python is " + current +
           ", and the PyTorch build Velto AI needs for this machine currently ships wheels only for Python " + list +
           ". Velto AI checked every Python interpreter it could find on this machine and none of them is on that "
           "list, so it cannot pick one for you automatically.\n\nPython interpreters Velto AI found:\n" +
           interpreters + "\n\nInstall one of the versions above, for example \"uv python install " + example +
           "\" (uv finds it on its own after that) or \"pyenv install " + example +
           "\" if you use pyenv - not a distro package name, those are not verified here and vary by distro "
           "(python312, for example, is on Arch's AUR, not in pacman). Once a supported interpreter is on this "
           "machine, " +
           std::string(hint) + "; Velto AI finds it and uses it automatically, nothing else to configure.";
  }
  std::string reason =
      new_environment
          ? "it could not build a new virtual environment with it (a check of that interpreter's own ssl, venv and "
            "ensurepip support failed). On Debian or Ubuntu this usually means that Python's venv support is a "
            "separate package from Python itself: try \"sudo apt install python3-venv\", or \"python3.<minor>-venv\" "
            "for a specific version. On other systems, reinstalling that Python (for example \"pyenv install "
            "<version>\" again, or \"uv python install <version>\") usually restores a missing ssl or venv module "
            "too."
          : "its existing virtual environment's own pip no longer works (a check of that interpreter's own ssl and "
            "pip support failed). Reinstalling that Python (for example \"pyenv install <version>\" again, or \"uv "
            "python install <version>\") usually restores a missing ssl or pip module.";
  return "This environment's Python is " + current +
         ". Velto AI found a Python version on this machine that PyTorch supports, but " + reason +
         " Versions Velto AI's PyTorch build serves: " + list + ".\n\nPython interpreters Velto AI found:\n" +
         interpreters;
}

}  // namespace

std::vector<PythonVersion> wheel_versions_in(std::string_view page) {
  std::vector<PythonVersion> versions;
  re2::StringPiece input(page.data(), page.size());
  std::string minor;
  while (RE2::FindAndConsume(&input, wheel_tag_regex(), &minor)) {
    versions.push_back({3, static_cast<uint32_t>(std::stoul(minor))});
  }
  return versions;
}

PythonChoice choose_python_for_torch(const std::string& current, const std::optional<std::string>& index,
                                     const std::vector<std::string>& packages, std::string_view hint,
                                     bool new_environment, const TorchPythonSources& sources) {
  auto limit = sources.probe_limit;
  auto cur = python::python_major_minor(current, limit);
  if (!cur || packages.empty()) return KeepPython{};
  auto supported = supported_versions(index, packages, sources.simple_index);
  if (!supported || supported->empty()) return KeepPython{};
  auto healthy = [&](const std::string& path) {
    return new_environment ? python::python_can_build_venv(path, limit) : python::python_ssl_and_pip_work(path, limit);
  };
  if (supported->contains(*cur) && healthy(current)) return KeepPython{};

  std::vector<InterpreterEntry> candidates;
  auto paths = sources.find_candidates ? sources.find_candidates() : python::find_python_candidates();
  for (const auto& path : paths) candidates.push_back({path, python::python_major_minor(path, limit)});
  if (std::ranges::none_of(candidates, [&](const auto& entry) { return entry.path == current; })) {
    candidates.insert(candidates.begin(), InterpreterEntry{current, cur});
  }
  auto private_version = sources.private_version ? sources.private_version() : default_private_version();

  std::vector<InterpreterEntry> others;
  std::size_t position = 0;
  while (auto entry = find_named_entry(candidates, position, current)) {
    if (entry->version && supported->contains(*entry->version)) others.push_back(std::move(*entry));
  }
  std::ranges::stable_sort(others, [](const auto& a, const auto& b) { return *a.version > *b.version; });
  for (const auto& other : others) {
    if (healthy(other.path)) return UseOtherPython{other.path, *cur, *other.version};
  }
  if (private_version && supported->contains(*private_version)) return UsePrivatePython{*cur, *private_version};

  bool any_supported = std::ranges::any_of(
      candidates, [&](const auto& entry) { return entry.version && supported->contains(*entry.version); });
  return RefusePython{refusal_text(*cur, *supported, candidates, any_supported, hint, new_environment)};
}

core::Result<std::string> explain_no_torch_python(const PythonChoice& choice, const std::string& current,
                                                  python::SetupObserver& observer,
                                                  const std::function<void(std::string_view)>& log,
                                                  const TorchPythonSources& sources,
                                                  const PrivatePythonSetupFn& setup) {
  if (std::holds_alternative<KeepPython>(choice)) return current;
  if (const auto* refuse = std::get_if<RefusePython>(&choice)) {
    return core::fail(core::ErrorKind::kOther, refuse->text);
  }
  if (const auto* other = std::get_if<UseOtherPython>(&choice)) {
    log("The default Python (" + current +
        ") does not have a PyTorch wheel for this machine yet; using " + other->path +
        " instead, found on this machine already.");
    return other->path;
  }
  const auto& use_private = std::get<UsePrivatePython>(choice);
  log("No Python on this machine has a PyTorch wheel for it yet (the default one is " +
      python::version_text(use_private.current) + "), so Velto AI sets up its own Python " +
      python::version_text(use_private.private_version) +
      " for ComfyUI. The Pythons already installed stay as they are.");
  auto pinned = sources.private_version ? sources.private_version() : default_private_version();
  if (pinned != use_private.private_version) {
    return core::fail(core::ErrorKind::kNotFound, "Velto AI has no Python of its own for this system.");
  }
  python::SetupReasons reasons{"no Python on this computer has a PyTorch wheel for this machine",
                               "No Python on this computer has a PyTorch wheel for this machine"};
  auto installed = setup ? setup(observer, reasons) : python::ensure_private_python(observer, reasons);
  if (!installed) return std::unexpected(installed.error());
  return installed->string();
}

std::string found_python_text(uint32_t current_major, uint32_t current_minor, std::string_view other_path,
                              uint32_t other_major, uint32_t other_minor) {
  return "This ComfyUI's own Python is " + python::version_text({current_major, current_minor}) +
         ", and the PyTorch build Velto AI needs for this machine does not ship wheels for that version. Velto AI "
         "found a Python it CAN use on this machine already: " +
         std::string(other_path) + " (Python " + python::version_text({other_major, other_minor}) +
         ").\n\nThis venv is not rebuilt automatically here, since it may be one you built yourself or one holding "
         "custom nodes' own state. Press \"Repair environment\" in Settings: it rebuilds ComfyUI's venv from that "
         "interpreter and leaves models and custom nodes untouched, only the venv folder itself is replaced.";
}

std::string private_python_text(uint32_t current_major, uint32_t current_minor, uint32_t private_major,
                                uint32_t private_minor) {
  return "This ComfyUI's own Python is " + python::version_text({current_major, current_minor}) +
         ", and the PyTorch build Velto AI needs for this machine does not ship wheels for that version yet. Velto "
         "AI can fix this itself: press \"Repair environment\" in Settings. It rebuilds ComfyUI's venv with Velto "
         "AI's own Python " +
         python::version_text({private_major, private_minor}) +
         " (downloaded once into Velto AI's folder, no administrator rights needed, the Pythons already on this "
         "machine stay as they are) and leaves models and custom nodes untouched.";
}

core::Result<std::string> python_choice_text(const PythonChoice& choice, const std::string& current) {
  if (std::holds_alternative<KeepPython>(choice)) return current;
  std::string text;
  if (const auto* other = std::get_if<UseOtherPython>(&choice)) {
    text = found_python_text(other->current.major, other->current.minor, other->path, other->other.major,
                             other->other.minor);
  } else if (const auto* use_private = std::get_if<UsePrivatePython>(&choice)) {
    text = private_python_text(use_private->current.major, use_private->current.minor,
                               use_private->private_version.major, use_private->private_version.minor);
  } else {
    text = std::get<RefusePython>(choice).text;
  }
  return core::fail(core::ErrorKind::kOther, std::move(text));
}

}  // namespace velto::comfy
