#include "python/venv_create.h"

#include <chrono>
#include <optional>
#include <thread>

#include "core/errors.h"
#include "core/lossy_utf8.h"
#include "core/text.h"
#include "process/output_pumps.h"
#include "process/spawn.h"
#include "process/tree_kill.h"
#include "python/python_command.h"
#include "python/venv_python.h"

namespace velto::python {

namespace fs = std::filesystem;

namespace {

constexpr std::chrono::milliseconds kPollEvery{200};
constexpr size_t kOutputShown = 400;

bool path_exists(const fs::path& path) {
  std::error_code ec;
  return fs::exists(path, ec);
}

// The first `count` Unicode characters of a valid UTF-8 text.
std::string first_chars(std::string_view text, size_t count) {
  size_t seen = 0;
  for (size_t at = 0; at < text.size(); ++at) {
    if ((static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) continue;
    if (seen++ == count) return std::string(text.substr(0, at));
  }
  return std::string(text);
}

void read_whole(platform::UniqueFd fd, std::string& into) {
  if (!fd.valid()) return;
  into = core::collecting_line_pump(fd.get(), [](const std::string&) {});
}

}  // namespace

std::string venv_creation_failure_text(std::string_view combined, int exit_code) {
  std::string shown = first_chars(combined, kOutputShown);
  if (!core::trim(shown).empty()) return "venv creation failed: " + shown;
  return "venv creation failed with exit code " + std::to_string(exit_code) + " and no output.";
}

std::expected<fs::path, std::string> create_venv(const fs::path& owning_folder, std::string_view python,
                                                 const core::SharedFlag& cancel,
                                                 process::InstallerRegistry& installers) {
  const fs::path env = owning_folder / "venv";
  const fs::path interpreter = venv_scripts_python(owning_folder, "venv");
  if (path_exists(env) && path_exists(interpreter)) return interpreter;

  auto command = python_command_str(python);
  command.args = {"-m", "venv", env.string()};
  command.stdout_mode = process::Stdio::kPipe;
  command.stderr_mode = process::Stdio::kPipe;
  auto child = process::spawn_child(command);
  if (!child) return std::unexpected("Could not spawn `python -m venv`: " + core::error_text(child.error()));

  std::optional<std::string> stopped;  // the loop's text when it did not end with an exit code
  int exit_code = 0;
  std::string out_bytes, err_bytes;
  {
    process::InstallerChildGuard registered(installers, child->id());
    std::thread out(read_whole, child->take_stdout(), std::ref(out_bytes));
    std::thread err(read_whole, child->take_stderr(), std::ref(err_bytes));
    for (;;) {
      if (cancel && cancel->load()) {
        process::kill_pid_tree(child->id());
        (void)child->kill();
        (void)child->wait();
        stopped = "cancelled";
        break;
      }
      auto ended = child->try_wait();
      if (!ended) {
        process::kill_child_tree(*child);
        stopped = "Waiting for `python -m venv` failed: " + core::error_text(ended.error());
        break;
      }
      if (*ended) {
        exit_code = (*ended)->success() ? 0 : (*ended)->code_or_signal();
        break;
      }
      std::this_thread::sleep_for(kPollEvery);
    }
    out.join();
    err.join();
  }
  if (stopped) {
    if (*stopped == "cancelled") {
      std::error_code ignored;
      fs::remove_all(env, ignored);
    }
    return std::unexpected(*stopped);
  }
  std::string out(core::trim(process::lossy_utf8(out_bytes)));
  std::string err(core::trim(process::lossy_utf8(err_bytes)));
  if (exit_code != 0) {
    std::string combined = !out.empty() && !err.empty() ? out + "\n" + err : (!out.empty() ? out : err);
    std::string lowered = core::to_lower_ascii(combined);
    if (lowered.find("no module named venv") != std::string::npos || lowered.find("ensurepip") != std::string::npos) {
      return std::unexpected(
          "Python's `venv` module is not available. Install it first:\n"
          "\u2022 Arch:   sudo pacman -S python-virtualenv\n"
          "\u2022 Debian/Ubuntu: sudo apt install python3-venv\n"
          "\u2022 Fedora: sudo dnf install python3-virtualenv\n"
          "Then retry the ComfyUI install.\n\n--- python output ---\n" +
          first_chars(combined, kOutputShown));
    }
    return std::unexpected(venv_creation_failure_text(combined, exit_code));
  }
  if (!path_exists(interpreter)) {
    return std::unexpected("venv was created at " + env.string() + " but no Python binary appeared at " +
                           interpreter.string() +
                           ". This usually means the venv module is broken. Try `sudo pacman -S "
                           "python-virtualenv` (Arch) or the equivalent on your distro.");
  }
  return interpreter;
}

}  // namespace velto::python
