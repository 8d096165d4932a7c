#include "python/private_python.h"

#include <cerrno>
#include <cstdio>
#include <thread>

#include "core/errors.h"
#include "core/text.h"
#include "process/child_run.h"
#include "python/private_python_setup.h"
#include "python/python_command.h"
#include "python/venv_python_works.h"

namespace velto::python {

namespace fs = std::filesystem;

std::mutex& private_python_setup_lock() {
  static std::mutex lock;
  return lock;
}

core::Status rename_with_retry(const fs::path& from, const fs::path& to, int attempts,
                               std::chrono::milliseconds delay) {
  int last = 0;
  for (int attempt = 0; attempt < attempts; ++attempt) {
    if (std::rename(from.c_str(), to.c_str()) == 0) return {};
    last = errno;
    std::this_thread::sleep_for(delay);
  }
  return std::unexpected(core::os_error(last));
}

std::optional<std::string> private_python_start_test(const fs::path& interpreter) {
  process::ChildCommand command = clean_python_env(interpreter.string());
  command.args = {"-c", "import sys, venv, ensurepip, ssl; print('%d.%d.%d' % sys.version_info[:3])"};
  auto output = process::wait_child_with_timeout(command, std::chrono::seconds(30));
  if (!output) return std::nullopt;
  std::string version(core::trim(*output));
  if (version.empty()) return std::nullopt;
  return version;
}

bool private_python_ready(core::RuntimeEntryKind kind, const fs::path& folder,
                          const std::optional<PrivatePythonPin>& pin) {
  std::error_code ec;
  switch (kind) {
    case core::RuntimeEntryKind::kVoice:
      if (!fs::exists(folder / "venv", ec)) return true;
      return venv_python_works(folder);
    case core::RuntimeEntryKind::kPython: {
      if (!pin || !fs::is_regular_file(folder / kPrivatePythonMarker, ec)) return false;
      auto version = private_python_start_test(join_relative_exe(folder, pin->exe));
      return version && *version == pin->version;
    }
    case core::RuntimeEntryKind::kPiperVoices:
      return true;
  }
  return true;
}

}  // namespace velto::python
