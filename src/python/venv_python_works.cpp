#include "python/venv_python_works.h"

#include "core/lossy_utf8.h"
#include "core/text.h"
#include "process/spawn.h"
#include "python/python_command.h"
#include "python/venv_python.h"
#include "voice/child_output.h"

namespace velto::python {

std::optional<std::string> voice_python_version(const std::filesystem::path& interpreter) {
  std::error_code ec;
  if (!std::filesystem::is_regular_file(interpreter, ec)) return std::nullopt;
  process::ChildCommand command = clean_python_env(interpreter.string());
  command.args = {"-c", "import sys; print('%d.%d.%d' % sys.version_info[:3])"};
  command.stdout_mode = process::Stdio::kPipe;
  command.stderr_mode = process::Stdio::kNull;
  auto child = process::spawn_child(command);
  if (!child) return std::nullopt;
  auto output = voice::collect_child_output(*child);
  if (!output || !output->status.success()) return std::nullopt;
  std::string text(core::trim(process::lossy_utf8(output->out)));
  if (text.empty()) return std::nullopt;
  return text;
}

bool venv_python_works(const std::filesystem::path& folder) {
  std::error_code ec;
  if (!std::filesystem::is_regular_file(folder / "venv" / "pyvenv.cfg", ec)) return false;
  return voice_python_version(venv_python_path(folder)).has_value();
}

}  // namespace velto::python
