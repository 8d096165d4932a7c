#include "app/voice_members.h"

#include "app/app_state.h"
#include "comfy/tools_python.h"
#include "engine/launch_program.h"
#include "files/free_space.h"
#include "python/pep668.h"
#include "python/pip_output_text.h"
#include "python/pip_runner.h"
#include "python/private_python_setup.h"
#include "python/python_command.h"
#include "python/venv_python_works.h"

namespace velto::app {

voice::VoiceMembers voice_members(AppState& state) {
  voice::VoiceTools tools;
  tools.python_command = [](std::string_view interpreter) { return python::python_command_str(interpreter); };
  tools.python_for_tools = [&state] { return comfy::resolve_python_for_tools(*state.comfyui_path, *state.python_path); };
  tools.pip_install = [&state](const std::vector<std::string>& args, std::string_view interpreter,
                               core::SharedGuarded<core::InstallStatus> status) {
    python::PipJob job{std::move(status), {}, state.subsystem_runs.installers};
    return python::pip_install(args, interpreter, job);
  };
  tools.pep668_pip_flags = [](std::string_view interpreter) { return python::pep668_pip_flags(interpreter); };
  tools.resource_dir = []() -> std::optional<std::filesystem::path> { return engine::engine_locations().program_dir; };

  voice::VoiceLoopTools loop;
  loop.free_space = [](const std::filesystem::path& path) { return files::free_space_for_path(path); };
  loop.pip_line_size = [](std::string_view line) { return python::pip_line_size(line); };
  loop.python_version = [](const std::filesystem::path& interpreter) {
    return python::voice_python_version(interpreter);
  };
  loop.venv_works = [](const std::filesystem::path& folder) { return python::venv_python_works(folder); };
  loop.clean_python = [](std::string_view interpreter) { return python::clean_python_env(interpreter); };
  loop.move_python_dir = [](core::Status earlier, const std::filesystem::path& staging,
                            const std::filesystem::path& root) {
    return python::move_private_python_dir(std::move(earlier), staging, root);
  };
  loop.pip_install = [&state](const std::vector<std::string>& args, std::string_view interpreter,
                              core::SharedGuarded<core::InstallStatus> status, core::SharedFlag cancel) {
    python::PipJob job{std::move(status), std::move(cancel), state.subsystem_runs.installers};
    return python::pip_install(args, interpreter, job);
  };

  return voice::VoiceMembers{state.whisper_server, state.tts_install, state.whisper_install, std::move(tools), {},
                             state.voice_setup,   state.voice_sidecar, std::move(loop)};
}

}  // namespace velto::app
