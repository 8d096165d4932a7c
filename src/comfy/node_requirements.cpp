/*
 * Installs a pack's requirements.txt with pip into the Python that runs ComfyUI.
 * install_node_requirements picks the interpreter, and run_node_pip starts the child and reads
 * both its streams through read_pip_output, which sends lines to the install log while keeping the
 * raw text. That kept text decides what follows a failure: a permission error may earn one retry
 * with "--user", and otherwise it becomes the error message. node_pack_folders and
 * node_requirements_python answer the same questions about folders and interpreter on their own.
 */
#include "comfy/node_requirements.h"

#include <fmt/format.h>
#include <sstream>
#include <system_error>
#include <thread>

#include "comfy/comfy_python.h"
#include "comfy/node_install_log.h"
#include "core/errors.h"
#include "core/logging.h"
#include "core/lossy_utf8.h"
#include "process/output_pumps.h"
#include "process/job_group.h"
#include "process/spawn.h"
#include "python/pep668.h"
#include "python/pip_failure.h"
#include "python/pip_report.h"
#include "python/python_command.h"
#include "python/venv_python.h"

namespace velto::comfy {

namespace fs = std::filesystem;

namespace {

bool ends_with(std::string_view text, std::string_view tail) {
  return text.size() >= tail.size() && text.substr(text.size() - tail.size()) == tail;
}

}  // namespace

std::vector<fs::path> node_pack_folders(const fs::path& custom_nodes) {
  std::vector<fs::path> packs;
  std::error_code error;
  fs::directory_iterator it(custom_nodes, error);
  if (error) return packs;
  for (; it != fs::directory_iterator(); it.increment(error)) {
    if (error) break;
    std::error_code kind_error;
    // Follows links, so a linked pack folder is kept; an entry whose kind cannot be read is
    // skipped and does not end the walk.
    if (!it->is_directory(kind_error) || kind_error) continue;
    std::string name = process::lossy_utf8(it->path().filename().string());
    // The ending also matches the ".disabled" folder itself, so the packs in it are left out along
    // with "Foo.disabled".
    if (ends_with(name, ".disabled") || name == "__pycache__") continue;
    packs.push_back(it->path());
  }
  return packs;
}

std::optional<std::string> node_requirements_python(const fs::path& comfy_folder, const std::string& fallback) {
  auto own = python::find_venv_python(comfy_folder);
  if (own.kind == python::VenvPython::Kind::kFound) return own.interpreter.string();
  // No fallback here: packages put into another Python would not reach the venv that ComfyUI has.
  if (own.kind == python::VenvPython::Kind::kMissingInterpreter) return std::nullopt;
  if (fallback.empty()) return std::nullopt;
  // The pick for this folder wins; the plain fallback is used only when there is none.
  if (auto picked = pick_comfyui_python(comfy_folder, fallback)) return picked;
  return fallback;
}

std::string read_pip_output(int fd) {
  return core::collecting_line_pump(fd, [](const std::string& line) { push_install_log_line(line); });
}

core::Result<NodePipRun> run_node_pip(const std::string& interpreter, const std::optional<fs::path>& constraints,
                                      const std::vector<std::string>& extra, const fs::path& requirements,
                                      std::string_view pack_name) {
  auto command = python::python_command_str(interpreter);
  for (const char* word : {"-m", "pip", "install", "--no-input"}) command.arg(word);
  // The constraints file limits versions without asking for any package itself, so a pack cannot
  // pull in a version outside the pins.
  if (constraints) command.arg("-c").arg(constraints->string());
  for (const auto& word : extra) command.arg(word);
  command.arg("-r").arg(requirements.string());
  // Python holds back output written to a pipe; unbuffered, the lines reach the install log while
  // pip is still working.
  command.set_env("PYTHONUNBUFFERED", "1");
  // Together with "--no-input" this keeps pip from waiting for an answer nobody can give.
  command.stdin_mode = process::Stdio::kNull;
  command.stdout_mode = process::Stdio::kPipe;
  command.stderr_mode = process::Stdio::kPipe;
  auto spawn_failure = [&](const core::Error& error) {
    return core::fail(core::ErrorKind::kOther,
                      fmt::format("Failed to spawn pip for {} requirements: {}", pack_name, core::error_text(error)));
  };
  auto child = process::spawn_child(command);
  if (!child) return spawn_failure(child.error());
  process::assign_to_job_object(child->id());
  auto out_fd = child->take_stdout();
  auto err_fd = child->take_stderr();
  NodePipRun run;
  // One thread per stream: if one pipe were left unread until the other ended, it could fill up
  // and block pip for good. The threads write to separate fields of `run`, so they need no lock.
  std::thread out_reader([&] { run.out = read_pip_output(out_fd.get()); });
  std::thread err_reader([&] { run.err = read_pip_output(err_fd.get()); });
  auto status = child->wait();
  // Both joins come before the status check, since returning with a joinable thread would end the
  // program and the readers still use `run` and the descriptors. They also make sure the text is
  // complete.
  out_reader.join();
  err_reader.join();
  if (!status) return spawn_failure(status.error());
  run.exit_code = status->code_or_signal();
  return run;
}

core::Status install_node_requirements(const fs::path& comfy_folder, const fs::path& pack_folder,
                                       std::string_view pack_name, const std::string& fallback,
                                       const std::optional<fs::path>& constraints) {
  fs::path requirements = pack_folder / "requirements.txt";
  std::error_code error;
  // Looks at the entry itself, so a link with a missing target does not pass as "no requirements":
  // pip runs and reports it.
  if (!fs::exists(fs::symlink_status(requirements, error))) return {};

  std::string interpreter;
  auto own = python::find_venv_python(comfy_folder);
  if (own.kind == python::VenvPython::Kind::kFound) {
    interpreter = own.interpreter.string();
  } else if (own.kind == python::VenvPython::Kind::kMissingInterpreter) {
    // Stops here even when a fallback exists, as node_requirements_python does, but with a text
    // about the broken environment.
    return core::fail(core::ErrorKind::kNotFound, comfy_missing_python_text(own.env_dir, own.interpreter));
  } else if (!fallback.empty()) {
    interpreter = pick_comfyui_python(comfy_folder, fallback).value_or(fallback);
  }
  // Still empty only when ComfyUI has no venv and the caller passed no usable fallback.
  if (interpreter.empty()) {
    return core::fail(core::ErrorKind::kNotFound,
                      fmt::format("Custom node {} cloned, but cannot install requirements: no Python available. "
                                  "Install Python first (Settings → ComfyUI → Install Python).",
                                  pack_name));
  }

  push_install_log_line(fmt::format("Installing the requirements of {} with {}", pack_name, interpreter));
  // A pip that could not be started returns from here at once; the retry below is only for a pip
  // that ran and failed.
  NodePipRun first = TRY(run_node_pip(interpreter, constraints, {}, requirements, pack_name));
  if (first.exit_code == 0) return {};

  std::string combined = process::lossy_utf8(first.out) + process::lossy_utf8(first.err);
  std::string output;
  std::istringstream lines(combined);
  bool first_line = true;
  // Each line is explained on its own and joined again with line breaks between them, so "a\nb\n"
  // comes out as two lines without the final break.
  for (std::string line; std::getline(lines, line);) {
    if (!first_line) output += '\n';
    first_line = false;
    output += core::explain_win_errors(line);
  }

  if (python::is_permission_error(output)) {
    auto managed = python::is_externally_managed(interpreter);
    // pip refuses "--user" in a normal venv, so the retry is skipped when the interpreter is known
    // to be in one. Without an answer from the check it still goes ahead.
    if (!(managed && managed->in_venv)) {
      push_install_log_line(
          fmt::format("{} requirements hit a permission error, retrying into the user site (--user)", pack_name));
      // The constraints go along again, so the pins hold for the user site too. If this run fails
      // as well, its output is only in the log, and the error below shows the first run's.
      auto retry = run_node_pip(interpreter, constraints, {"--user"}, requirements, pack_name);
      if (retry && retry->exit_code == 0) return {};
    }
  }

  core::log::error("velto_ai::comfy", "custom node requirements install failed", {{"node", std::string(pack_name)}});
  return core::fail(core::ErrorKind::kOther,
                    fmt::format("Custom node {} is cloned, but its requirements install failed.\n\n{}", pack_name,
                                python::handle_pip_ssl_failure(output, std::nullopt)));
}

}  // namespace velto::comfy
