#include "app/voice_members.h"

#include "app/app_state.h"
#include "comfy/percent_encode.h"
#include "comfy/tools_python.h"
#include "engine/launch_program.h"
#include "files/free_space.h"
#include "net/host_rules.h"
#include "python/pep668.h"
#include "python/pip_output_text.h"
#include "python/pip_runner.h"
#include "python/private_python_setup.h"
#include "python/python_command.h"
#include "python/hub_files.h"
#include "python/metadata_get.h"
#include "python/venv_python_works.h"
#include "voice/voice_download.h"

namespace velto::app {
namespace {

// The largest listing read: a repository's whole tree stays far below it.
constexpr std::size_t kVoiceListingLimit = std::size_t{16} << 20;

// What the hub's file listing of the address's repository and revision says
// of the file: one https GET to the hub's own host, no redirect followed, with
// the held token where the token rules send one.
core::Result<voice::ListedFile> voice_listed_hub_file(const std::string& url,
                                                      const core::SharedGuarded<std::optional<std::string>>& token) {
  auto refused = [](std::string why) { return core::fail(core::ErrorKind::kInvalidArgument, std::move(why)); };
  auto address = python::parse_hub_file_address(url);
  if (!address || address->scheme != "https") {
    return refused("its address is not an https file address on the Hugging Face hub.");
  }
  const std::string listing = address->origin + "/api/models/" + address->repo_id + "/tree/" +
                              comfy::percent_encode(address->revision) + "?recursive=true";
  python::MetadataAccess access = python::MetadataAccess::for_hosts(voice::voice_hub_hosts());
  access.max_bytes = kVoiceListingLimit;
  if (auto client = voice::voice_download_client()) access.ca_file = client->ca_file;
  net::HttpHeaders headers{{"Accept", "application/json"}};
  const std::optional<std::string> held = token ? token->snapshot() : std::nullopt;
  if (held && net::may_send_huggingface_token(listing)) headers.push_back({"Authorization", "Bearer " + *held});
  auto body = python::get_publisher_json(listing, access, headers);
  if (!body) {
    return refused("the hub's file listing, which gives its checksum, could not be read (" + body.error() +
                   "). Check the internet connection and run the setup again.");
  }
  auto listed = python::find_listed_file(body->dump(), address->path);
  if (!listed) return refused("the hub's file listing " + listed.error().message + ".");
  return voice::ListedFile{listed->size, listed->sha256};
}

}  // namespace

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
  loop.hub_listing = [token = state.hf_token](const std::string& url) { return voice_listed_hub_file(url, token); };

  return voice::VoiceMembers{state.whisper_server, state.tts_install, state.whisper_install, std::move(tools), {},
                             state.voice_setup,   state.voice_sidecar, std::move(loop)};
}

}  // namespace velto::app
