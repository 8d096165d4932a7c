#include "python/interpreter_probes.h"

#include <charconv>

#include "core/lossy_utf8.h"
#include "core/text.h"
#include "process/child_env_scrub.h"
#include "python/python_command.h"

namespace velto::python {
namespace {

std::optional<uint32_t> read_decimal(std::string_view text) {
  if (text.empty()) return std::nullopt;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  uint32_t value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

bool plain_run_succeeds(std::string_view python, std::vector<std::string> args, std::chrono::milliseconds limit) {
  auto command = core::child_command_str(python);
  command.args = std::move(args);
  command.stdin_mode = process::Stdio::kNull;
  auto run = run_with_timeout(command, limit);
  return run && run->exit_code == 0;
}

}  // namespace

std::string version_text(PythonVersion version) {
  return std::to_string(version.major) + "." + std::to_string(version.minor);
}

std::optional<PythonVersion> python_major_minor(std::string_view python, std::chrono::milliseconds limit) {
  auto command = python_command_str(python);
  command.args = {"-c", "import sys; print(f'{sys.version_info[0]}.{sys.version_info[1]}')"};
  auto run = run_with_timeout(command, limit);
  if (!run || run->exit_code != 0) return std::nullopt;
  std::string text = process::lossy_utf8(run->stdout_bytes);
  std::string_view trimmed = core::trim(text);
  auto first_dot = trimmed.find('.');
  if (first_dot == std::string_view::npos) return std::nullopt;
  std::string_view rest = trimmed.substr(first_dot + 1);
  auto major = read_decimal(trimmed.substr(0, first_dot));
  auto minor = read_decimal(rest.substr(0, rest.find('.')));
  if (!major || !minor) return std::nullopt;
  return PythonVersion{*major, *minor};
}

bool python_can_build_venv(std::string_view python, std::chrono::milliseconds limit) {
  return plain_run_succeeds(python, {"-c", "import ssl, venv, ensurepip"}, limit);
}

bool python_ssl_and_pip_work(std::string_view python, std::chrono::milliseconds limit) {
  return plain_run_succeeds(python, {"-c", "import ssl"}, limit) &&
         plain_run_succeeds(python, {"-m", "pip", "--version"}, limit);
}

std::string python_list_text(const std::vector<InterpreterEntry>& entries) {
  if (entries.empty()) return "  (none found)";
  std::string text;
  for (const auto& entry : entries) {
    if (!text.empty()) text += "\n";
    text += "  - " + entry.path;
    text += entry.version ? " (Python " + version_text(*entry.version) + ")" : " (version unknown)";
  }
  return text;
}

}  // namespace velto::python
