#include "python/pip_failure.h"

#include <initializer_list>
#include <utility>

#include "core/text.h"
#include "platform/platform_facts.h"
#include "python/python_hosts.h"

namespace velto::python {
namespace {

bool has_any(std::string_view text, std::initializer_list<std::string_view> needles) {
  for (auto needle : needles) {
    if (text.find(needle) != std::string_view::npos) return true;
  }
  return false;
}

}  // namespace

PipFailure install_step_result(std::string message, bool ran) { return {std::move(message), {}, ran}; }

bool is_permission_error(std::string_view text) {
  std::string t = core::to_lower_ascii(text);
  return has_any(t, {"permission denied", "errno 13", "access is denied", "winerror 5",
                     "winerror 32]", "used by another process"});
}

std::optional<std::string> vc_runtime_dll_in_output(std::string_view text) {
  static constexpr std::string_view kDlls[] = {"vcomp140.dll",   "vcomp140_1.dll",     "vcruntime140.dll",
                                               "vcruntime140_1.dll", "msvcp140.dll", "msvcp140_1.dll",
                                               "concrt140.dll"};
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find('\n', start);
    std::string line = core::to_lower_ascii(text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
    start = end == std::string_view::npos ? text.size() + 1 : end + 1;
    std::string_view dll;
    for (auto name : kDlls) {
      if (line.find(name) != std::string::npos) {
        dll = name;
        break;
      }
    }
    if (dll.empty()) continue;
    if (has_any(line, {"access is denied", "permission denied", "winerror 5]", "winerror 32]", "errno 13",
                       "used by another process"})) {
      continue;
    }
    if (has_any(line, {"winerror", "not found", "could not be found", "error loading", "dll load failed",
                       "cannot open shared object file"})) {
      return std::string(dll);
    }
  }
  return std::nullopt;
}

PipFailureKind classify_pip_output(std::string_view text) {
  std::string t = core::to_lower_ascii(text);
  using K = PipFailureKind;
  if (has_any(t, {"externally-managed-environment", "error: externally-managed"})) return K::kExternallyManaged;
  if (has_any(t, {"ssl module in python is not available"})) return K::kSslMissing;
  if (has_any(t, {"no space", "errno 28"})) return K::kNoSpace;
  if (is_permission_error(text)) return K::kPermission;
  if (vc_runtime_dll_in_output(text)) return K::kVcRuntimeMissing;
  if (has_any(t, {"winerror 1114", "winerror 126", "winerror 127", "dll load failed", "initialization routine failed",
                  "0xc0000005", "exception_access_violation"})) {
    return K::kNativeLoadFailure;
  }
  if (has_any(t, {"torch not compiled with cuda enabled", "no kernel image is available"})) return K::kCardNotSupported;
  if (has_any(t, {"ssl"})) return K::kSslError;
  if (has_any(t, {"403 "})) return K::kHttp403;
  if (has_any(t, {"429 "})) return K::kRateLimited;
  if (has_any(t, {"timeout", "timed out"})) return K::kTimeout;
  if (has_any(t, {"connection"})) return K::kConnection;
  if (has_any(t, {"no module named", "modulenotfounderror"})) return K::kPipBroken;
  if (has_any(t, {"could not find a version"})) return K::kNoMatchingWheel;
  if (has_any(t, {"requires a different python"})) return K::kPythonVersionRefused;
  return K::kUnrecognised;
}

std::string explain_pip_failure(PipFailureKind kind, std::string_view text) {
  using K = PipFailureKind;
  const std::string index(kIndexHost);
  const std::string redist(kRedistPage);
  const bool windows = platform::this_build_facts().windows;
  switch (kind) {
    case K::kExternallyManaged:
      return "Your Python is PEP 668 protected (Arch Linux, Debian 12+, Fedora 38+, Ubuntu 23.04+ block system-wide "
             "pip installs by default). Velto AI should have created a venv inside the ComfyUI folder automatically. "
             "If you see this error, the venv module is missing. Install it and retry:\n"
             "\u2022 Arch:   sudo pacman -S python-virtualenv\n"
             "\u2022 Debian/Ubuntu: sudo apt install python3-venv\n"
             "\u2022 Fedora: sudo dnf install python3-virtualenv";
    case K::kSslMissing:
      return "pip cannot reach " + index +
             ": Python's ssl module is not available. This can mean the Python was built without ssl support, or "
             "that something else (an inherited library path from another program) is stopping its ssl extension "
             "from loading. Check with  python3 -c \"import ssl\"  in a plain terminal, outside this app. If that "
             "succeeds, restart Velto AI and retry, the environment the check just ran in was poisoned. If it fails "
             "there too, reinstall python3 via your package manager (pyenv builds need the OpenSSL headers installed "
             "first, e.g. libssl-dev / openssl-devel), then retry.";
    case K::kVcRuntimeMissing: {
      std::string dll = vc_runtime_dll_in_output(text).value_or("VCOMP140.DLL");
      return "A Microsoft Visual C++ runtime library is missing on this machine: " + dll +
             ". PyTorch loads it at import time and Windows does not install it on its own, so nothing pip does can "
             "fix this. Install the current Visual C++ Redistributable for x64 from " + redist +
             ", restart Windows, then start ComfyUI again. Repair environment does not help here: the missing "
             "library belongs to Windows, not to the ComfyUI folder.";
    }
    case K::kNativeLoadFailure:
      return "PyTorch is on disk but its native libraries will not load on this machine. Two things cause that, in "
             "this order: the Microsoft Visual C++ Redistributable for x64 is missing or out of date (install the "
             "current one from " + redist +
             " and restart Windows), or the GPU driver is older than the CUDA build that was installed (update the "
             "graphics driver). Do both, then start ComfyUI again. Repair environment does not help here: it rebuilds "
             "the folder, and both of these live outside it.";
    case K::kCardNotSupported:
      return "The PyTorch in this environment carries no support for the card in this machine, so it can only run "
             "on the processor. Press Repair environment: the rebuild probes the card again and picks the matching "
             "wheels.";
    case K::kSslError:
      return "SSL error reaching " + index +
             ". Often caused by an antivirus / firewall intercepting TLS, or a stale system clock. Disable TLS "
             "interception for " + std::string(windows ? "python.exe" : "Python") + ", fix the system clock, then retry.";
    case K::kHttp403:
      return "HTTP 403 from " + index + " or " + std::string(kPytorchHost) +
             ". The mirror may be blocked on your network. Try a different network or VPN, then retry.";
    case K::kRateLimited:
      return "Rate limited (HTTP 429). Wait a few minutes and retry.";
    case K::kTimeout:
      return "Network timeout. Slow connection or congested mirror. Retry on a faster network, or run the install "
             "during off-peak hours.";
    case K::kConnection:
      return "Connection error. Check internet connectivity, restart the app, and retry.";
    case K::kNoSpace:
      return "Out of disk space. PyTorch + dependencies need ~5 GB free. Free up space and retry.";
    case K::kPermission:
      if (!windows) {
        return "Permission denied. Make sure no other process is using Python and that your user owns the ComfyUI "
               "folder, then retry.";
      }
      return "Permission denied. Make sure no other process is using Python, then retry. On Windows: close any open "
             "Python REPLs / Jupyter / IDE debuggers.";
    case K::kPipBroken:
      if (!windows) {
        return "Python install is missing pip or is broken. Install Python 3.10+ with pip and venv from your "
               "distribution's packages (for example: sudo apt install python3 python3-pip python3-venv), then retry.";
      }
      return "Python install is missing pip or is broken. Reinstall Python 3.10+ from " + std::string(kPythonHost) +
             " with 'Add to PATH' checked.";
    case K::kNoMatchingWheel:
      return "There is no matching wheel for the Python version this environment runs on. Press Repair environment "
             "in Settings: Velto AI rebuilds ComfyUI's environment with a Python that has the wheels, one already on "
             "this machine or Velto AI's own Python 3.12 (downloaded once, no administrator rights needed).";
    case K::kPythonVersionRefused:
      return "A package refused the Python version it was asked to install into. Press Repair environment in "
             "Settings: Velto AI rebuilds ComfyUI's environment with a Python that package supports, one already on "
             "this machine or Velto AI's own Python 3.12 (downloaded once, no administrator rights needed).";
    case K::kUnrecognised:
      return {};
  }
  return {};
}

std::string explain_pip_spawn_failure(const PipFailure& failure) {
  if (!failure.ran) return "pip could not be started";
  using K = PipFailureKind;
  switch (classify_pip_output(failure.output)) {
    case K::kExternallyManaged:
      return "this Python refuses installs outside a venv";
    case K::kSslMissing:
    case K::kPipBroken:
      return "pip in this environment is not usable";
    case K::kVcRuntimeMissing:
    case K::kNativeLoadFailure:
    case K::kCardNotSupported:
      return "a package in it will not load on this machine";
    case K::kSslError:
    case K::kHttp403:
    case K::kRateLimited:
    case K::kTimeout:
    case K::kConnection:
      return "pip could not reach the package index";
    case K::kNoSpace:
      return "the disk ran out of space";
    case K::kPermission:
      return "pip was not allowed to write the packages";
    case K::kNoMatchingWheel:
      return "pip found no installable version for a package it names";
    case K::kPythonVersionRefused:
      return "a package it names refuses this Python version";
    case K::kUnrecognised:
      return "pip exited with an error";
  }
  return "pip exited with an error";
}

}  // namespace velto::python
