#include "app/voice_members.h"

#include "app/app_state.h"
#include "comfy/tools_python.h"
#include "engine/launch_program.h"
#include "python/pep668.h"
#include "python/pip_runner.h"
#include "python/python_command.h"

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
  return voice::VoiceMembers{state.whisper_server, state.tts_install, state.whisper_install, std::move(tools), {}};
}

}  // namespace velto::app
