/*
 * Reinstalls the requirements of custom node packs into a rebuilt ComfyUI environment, holding the
 * pinned packages at their current versions where those could be read. restore_custom_nodes drives
 * the work: it freezes the versions into a temporary file, hands that file to the installs pack by
 * pack, deletes it, and then checks that ComfyUI still starts. A pack that fails is noted and the
 * loop goes on, while a cancel or a failed check ends the job. Progress goes to the shared job
 * record, so the order of the status lines matters.
 */
#include "comfy/node_restore.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fmt/format.h>
#include <fstream>
#include <sstream>
#include <thread>

#include "comfy/node_requirements.h"
#include "core/logging.h"
#include "core/lossy_utf8.h"
#include "core/text.h"
#include "process/output_pumps.h"
#include "process/spawn.h"
#include "python/env_check.h"
#include "python/python_command.h"

namespace velto::comfy {

namespace fs = std::filesystem;

namespace {

constexpr const char* kTarget = "velto_ai::comfy";

std::string lower_ascii(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

// An empty TMPDIR counts as unset, since an empty path would put the file in the working
// directory.
fs::path temporary_folder() {
  const char* tmp = std::getenv("TMPDIR");
  return (tmp && *tmp) ? fs::path(tmp) : fs::path("/tmp");
}

// pip freeze to its end, output captured; nothing for a start failure or a
// non-zero exit.
std::optional<std::string> pip_freeze(const std::string& interpreter) {
  auto command = python::python_command_str(interpreter);
  command.arg("-m").arg("pip").arg("freeze");
  // With no input attached, pip reads end of file instead of waiting for an answer.
  command.stdin_mode = process::Stdio::kNull;
  command.stdout_mode = process::Stdio::kPipe;
  command.stderr_mode = process::Stdio::kPipe;
  auto child = process::spawn_child(command);
  if (!child) return std::nullopt;
  auto out_fd = child->take_stdout();
  auto err_fd = child->take_stderr();
  std::string out;
  // Both pipes are drained at once: if stderr waited for stdout to end, a child that filled the
  // stderr pipe would block and never close stdout. The thread borrows the raw descriptor, so
  // err_fd must live until the join below.
  std::thread err_reader([fd = err_fd.get()] { core::collecting_line_pump(fd, [](const std::string&) {}); });
  out = core::collecting_line_pump(out_fd.get(), [](const std::string&) {});
  auto status = child->wait();
  err_reader.join();
  if (!status || !status->success()) return std::nullopt;
  return out;
}

}  // namespace

// Names are compared whole and must be given in lower case, because only the freeze side is
// lowered here.
std::vector<std::string> pinned_freeze_lines(std::string_view freeze_output, const std::vector<std::string>& names) {
  std::vector<std::string> kept;
  std::istringstream lines{std::string(freeze_output)};
  for (std::string line; std::getline(lines, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.find('@') != std::string::npos) continue;
    // "Torch==2.3.0" is cut at the first "=" and lowered to "torch", but the line is kept as pip
    // wrote it. "torchvision==0.18.0" gives "torchvision", so it does not match "torch". A line
    // with none of these characters is compared whole.
    std::string name = lower_ascii(line.substr(0, line.find_first_of("=@ <>~!")));
    if (std::find(names.begin(), names.end(), name) != names.end()) kept.push_back(line);
  }
  return kept;
}

// A failed pip, no matching line and an unwritable file all give the same empty result, and the
// restore then runs without constraints. A returned file is the caller's to delete.
std::optional<fs::path> freeze_constraints(const std::string& interpreter, const std::vector<std::string>& names) {
  auto output = pip_freeze(interpreter);
  if (!output) return std::nullopt;
  auto kept = pinned_freeze_lines(process::lossy_utf8(*output), names);
  if (kept.empty()) return std::nullopt;
  auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(
                   std::chrono::system_clock::now().time_since_epoch())
                   .count();
  fs::path file = temporary_folder() / fmt::format("kh-node-constraints-{}-{}.txt", ::getpid(), nanos);
  std::string text;
  for (size_t i = 0; i < kept.size(); ++i) text += (i ? "\n" : "") + kept[i];
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  if (!out) return std::nullopt;
  out << text;
  // Buffered text may reach the disk only on close, so the stream is tested again afterwards, and
  // a partly written file is removed rather than handed to pip.
  out.close();
  if (!out) {
    std::error_code ignored;
    fs::remove(file, ignored);
    return std::nullopt;
  }
  return file;
}

NodeRestoreOutcome restore_node_requirements(const fs::path& comfy_folder, const std::string& interpreter,
                                             const std::optional<fs::path>& constraints,
                                             const core::SharedFlag& cancel,
                                             core::Guarded<core::InstallStatus>& record) {
  auto packs = node_pack_folders(comfy_folder / "custom_nodes");
  // Byte order, so "B" comes before "a"; equal names fall back to the whole path.
  std::sort(packs.begin(), packs.end(), [](const fs::path& a, const fs::path& b) {
    auto an = a.filename().string();
    auto bn = b.filename().string();
    return an != bn ? an < bn : a < b;
  });
  NodeRestoreOutcome outcome;
  for (const auto& pack : packs) {
    // A null flag means no cancel is seen here. Packs finished before the cancel stay in the
    // outcome.
    if (cancel && cancel->load()) {
      outcome.cancelled = true;
      break;
    }
    std::string name = process::lossy_utf8(pack.filename().string());
    core::set_install_phase(record, "installing", fmt::format("Restoring dependencies for {}...", name));
    auto done = install_node_requirements(comfy_folder, pack, name, interpreter, constraints);
    if (done) {
      outcome.restored.push_back(name);
    } else {
      core::log::error(kTarget, "custom node requirements could not be restored after a repair",
                       {{"node", name}, {"error", done.error().message}});
      outcome.failed.emplace_back(name, done.error().message);
    }
  }
  return outcome;
}

std::optional<std::vector<std::string>> restore_custom_nodes(const fs::path& comfy_folder,
                                                             const std::string& interpreter,
                                                             const python::PipJob& job) {
  auto& record = *job.status;
  auto constraints = freeze_constraints(interpreter, kRepairPinnedNames);
  auto outcome = restore_node_requirements(comfy_folder, interpreter, constraints, job.cancel, record);
  if (constraints) {
    std::error_code ignored;
    fs::remove(*constraints, ignored);
  }
  for (const auto& [name, text] : outcome.failed) {
    core::set_install_phase(record, "installing", fmt::format("Could not restore requirements for {}.", name));
  }
  // An empty return tells the caller that the final status is already in the record and must not
  // be overwritten.
  if (outcome.cancelled) {
    core::set_install_phase(record, "cancelled",
                            "Repair cancelled while restoring custom node dependencies. ComfyUI's environment itself "
                            "was already rebuilt and verified; some custom nodes may still be missing their own "
                            "dependencies.");
    return std::nullopt;
  }
  // A pack's requirements can change packages ComfyUI itself needs, so the earlier successful
  // check no longer counts once one was installed.
  if (!outcome.restored.empty()) {
    core::set_install_phase(record, "installing",
                            "Re-checking the environment after restoring custom node dependencies...");
    auto checked = python::check_comfy_env(interpreter, comfy_folder, comfy_folder / "requirements.txt", job);
    if (!checked) {
      // A cancel arrives as an error whose message is exactly "cancelled"; other messages are real
      // failures.
      if (checked.error().message == "cancelled") {
        core::set_install_phase(record, "cancelled",
                                "Repair cancelled during the post-restore environment check. ComfyUI's environment "
                                "itself was already rebuilt and verified.");
        return std::nullopt;
      }
      core::log::error(kTarget, "comfyui repair: custom node dependencies left the environment unable to start");
      std::string names;
      for (size_t i = 0; i < outcome.restored.size(); ++i) names += (i ? ", " : "") + outcome.restored[i];
      core::set_install_phase(
          record, "error",
          fmt::format("The environment was rebuilt and verified, but restoring custom node dependencies left it "
                      "unable to start again. One of these likely caused it: {}. Disabling that node (move its "
                      "folder out of custom_nodes and add .disabled to the name) and repairing again usually clears "
                      "it.\n\n{}",
                      names, checked.error().message));
      return std::nullopt;
    }
  }
  std::vector<std::string> failed;
  for (const auto& [name, text] : outcome.failed) failed.push_back(name);
  return failed;
}

}  // namespace velto::comfy
