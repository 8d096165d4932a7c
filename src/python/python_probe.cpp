#include "python/python_probe.h"

#include <cstdint>
#include <limits>
#include <sstream>
#include <vector>

#include "core/lossy_utf8.h"
#include "core/text.h"
#include "python/python_command.h"

namespace velto::python {
namespace {

bool answers_version(std::string_view path, std::chrono::milliseconds limit) {
  auto command = python_command_str(path);
  command.arg("--version");
  auto run = run_with_timeout(command, limit);
  return run && run->exit_code == 0;
}

// An unsigned decimal with one optional leading "+", fitting 32 bits.
std::optional<uint32_t> read_u32(std::string_view word) {
  if (!word.empty() && word.front() == '+') word.remove_prefix(1);
  if (word.empty()) return std::nullopt;
  uint64_t value = 0;
  for (char c : word) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<uint64_t>(c - '0');
    if (value > std::numeric_limits<uint32_t>::max()) return std::nullopt;
  }
  return static_cast<uint32_t>(value);
}

}  // namespace

bool is_real_python(std::string_view path, std::chrono::milliseconds limit) {
  if (path.empty() || path.find("WindowsApps") != std::string_view::npos) return false;
  return answers_version(path, limit);
}

bool is_usable_python(std::string_view path, std::chrono::milliseconds limit) {
  if (path.empty() || core::to_lower_ascii(path).find("windowsapps") != std::string::npos) return false;
  return answers_version(path, limit);
}

bool query_python_version(std::string_view path, std::chrono::milliseconds limit) {
  auto command = python_command_str(path);
  command.args = {"-c", "import sys; print(sys.version_info[0], sys.version_info[1])"};
  auto run = run_with_timeout(command, limit);
  if (!run || run->exit_code != 0) return false;
  std::istringstream words(process::lossy_utf8(run->stdout_bytes));
  std::string major_word, minor_word;
  if (!(words >> major_word >> minor_word)) return false;
  auto major = read_u32(major_word);
  auto minor = read_u32(minor_word);
  if (!major || !minor) return false;
  return *major > 3 || (*major == 3 && *minor >= 11);
}

std::optional<PythonVersionBits> probe_python_version_and_bits(std::string_view path,
                                                               std::chrono::milliseconds limit) {
  auto command = python_command_str(path);
  command.args = {"-c",
                  "import struct,platform;print('%d.%d.%d'%__import__('sys').version_info[:3]);"
                  "print(struct.calcsize('P')*8);print(platform.machine())"};
  auto run = run_with_timeout(command, limit);
  if (!run || run->exit_code != 0) return std::nullopt;
  std::vector<std::string> lines;
  std::istringstream text(process::lossy_utf8(run->stdout_bytes));
  for (std::string line; std::getline(text, line);) lines.push_back(line);
  PythonVersionBits answer;
  if (lines.empty()) return std::nullopt;
  answer.version = std::string(core::trim(lines[0]));
  if (answer.version.empty()) return std::nullopt;
  auto bits = lines.size() > 1 ? read_u32(core::trim(lines[1])) : std::nullopt;
  std::string machine = lines.size() > 2 ? core::to_lower_ascii(core::trim(lines[2])) : std::string();
  answer.is_64bit_x86 = bits == 64u && (machine == "amd64" || machine == "x86_64");
  return answer;
}

}  // namespace velto::python
