/*
 * Connects the interface's command names to the functions that do the work. Each handler gets its
 * arguments already taken from the JSON by name, plus the bound CloudFolders where it needs them,
 * and runs its body through run_to_end, so a standard exception comes back as an error reply.
 * Saving and importing register their id in the one cancel registry, which is how the separate
 * cancel command reaches a download running in another call.
 */
#include "files/cloud_commands.h"

#include <algorithm>
#include <exception>

#include "core/command_handler.h"
#include "files/character_names.h"
#include "files/character_photos.h"
#include "files/cloud_character_import.h"
#include "files/cloud_transfer.h"
#include "files/gallery_files.h"
#include "platform/dialogs.h"

namespace velto::files {
namespace {

using core::bound;
using core::caller;
using core::named;
using core::optional_named;
using core::sync_command;
using Reply = core::Result<nlohmann::json>;

// Both the default and the upper limit of the photos listed per character.
constexpr uint32_t kMaxPhotos = 3;

// Runs a blocking body to its end; a body that throws answers `prefix` and
// the reason instead of taking the worker down.
template <typename Body>
Reply run_to_end(std::string_view prefix, Body&& body) {
  // An error the body returns passes through unchanged, without the prefix; only exceptions
  // derived from std::exception are caught.
  try {
    return body();
  } catch (const std::exception& error) {
    return core::fail(core::ErrorKind::kOther, std::string(prefix) + error.what());
  }
}

constexpr std::string_view kDidNotRun = "The command did not run to its end: ";

// The address is checked before the dialog opens, so nobody picks a place for a download that
// cannot begin. Closing the dialog answers "cancelled", while a cancel during the transfer answers
// "stopped". The id is registered only once a path is chosen.
Reply save_cloud_file_dialog(const std::string& id, const std::string& url, const std::string& token,
                             const std::string& default_name, const std::string& extension,
                             const std::string& label, const core::Caller& from, const CloudFolders& folders) {
  return run_to_end(kDidNotRun, [&]() -> Reply {
    if (auto checked = check_cloud_file_url(url); !checked) return std::unexpected(checked.error());
    auto chosen = platform::dialogs()->save_file(std::nullopt, default_name, {{label, {extension}}});
    if (!chosen) return nlohmann::json{{"status", "cancelled"}};
    auto guard = folders.cancels->register_cancellable(id);
    // Sent before any connection is made, so the interface hears of this id at once; a total of 0
    // stands for a size not known yet.
    emit_cloud_file_progress(from.events.get(), id, 0, 0);
    CloudTransfer transfer;
    transfer.url = url;
    transfer.token = token;
    transfer.id = id;
    transfer.target = *chosen;
    transfer.cancel = guard->token();
    transfer.events = from.events;
    transfer.resolve = folders.resolve;
    auto outcome = run_cloud_transfer(transfer);
    if (!outcome) return std::unexpected(outcome.error());
    return cloud_outcome_json(*outcome, transfer.target);
  });
}

// Gives no outcome of its own: the command that is running the download answers "stopped" when its
// token fires.
void cancel_cloud_file(const std::string& id, const CloudFolders& folders) { folders.cancels->cancel_by_id(id); }

Reply import_character(const std::string& id, const std::string& url, const std::string& token,
                       const std::string& trigger_word, const std::string& name, const core::Caller& from,
                       const CloudFolders& folders) {
  return run_to_end(kDidNotRun, [&]() -> Reply {
    // Filled by position, so the order must stay that of CharacterImport's fields; five of them
    // are strings, and a swap would still compile. The empty last value selects the steady clock.
    CharacterImport import{id, url, token, trigger_word, name, from.events, {}};
    return import_cloud_character(import, folders);
  });
}

// The LoRA folder that holds `file`: ComfyUI's configured LoRA folder, then
// its models/loras; the configured one when neither holds it.
std::optional<std::filesystem::path> character_lora_dir(const CloudFolders& folders, const std::string& file) {
  // Empty only when no ComfyUI folder is known. A file found just in models/loras yields that
  // folder; an empty name skips both tests and yields the configured one. The error code keeps an
  // unreadable folder from throwing, so it counts as not holding the file.
  auto comfy = folders.resolve_comfyui_path ? folders.resolve_comfyui_path() : std::nullopt;
  if (!comfy) return std::nullopt;
  const std::filesystem::path configured = folders.comfy_loras_dir(*comfy);
  const std::string name = lora_file_part(file);
  for (const auto& folder : {configured, *comfy / "models" / "loras"}) {
    std::error_code ec;
    if (!name.empty() && std::filesystem::is_regular_file(folder / name, ec)) return folder;
  }
  return configured;
}

Reply character_photos(const std::string& file, const std::optional<uint32_t>& max,
                       const std::optional<bool>& count_only, const CloudFolders& folders) {
  return run_to_end("The photos could not be read: ", [&]() -> Reply {
    // Without max the limit is 3; a max of 0 becomes 1 and a max of 10 becomes 3.
    const uint32_t limit = std::clamp<uint32_t>(max.value_or(kMaxPhotos), 1, kMaxPhotos);
    auto lora_dir = character_lora_dir(folders, file);
    return list_character_photos(folders.trainer_root_dir() / "train", lora_dir, file, limit,
                                 count_only.value_or(false));
  });
}

Reply trash_comfy(const std::string& filename, const std::string& subfolder, const CloudFolders& folders) {
  return run_to_end(kDidNotRun, [&] { return trash_comfy_output(filename, subfolder, folders); });
}

// Passes the args object on whole; none of its keys are read here.
Reply trash_own_output(const nlohmann::json& args) {
  return run_to_end(kDidNotRun, [&] { return mlx_output_trash(args); });
}

}  // namespace

// The descriptors after each handler must follow its parameter order, since neighbouring strings
// such as url and token would swap without a compile error. The names are the JSON keys and may
// differ from the parameters: "authToken" fills token and "extLabel" fills label.
void register_cloud_commands(core::CommandTable& table, const CloudFolders& folders) {
  table.add("save_cloud_file_dialog",
            sync_command(&save_cloud_file_dialog, named<std::string>("id"), named<std::string>("url"),
                         named<std::string>("authToken"), named<std::string>("defaultName"),
                         named<std::string>("extension"), named<std::string>("extLabel"), caller(), bound(folders)));
  table.add("cancel_cloud_file", sync_command(&cancel_cloud_file, named<std::string>("id"), bound(folders)));
  table.add("import_cloud_character",
            sync_command(&import_character, named<std::string>("id"), named<std::string>("url"),
                         named<std::string>("authToken"), named<std::string>("triggerWord"),
                         named<std::string>("name"), caller(), bound(folders)));
  table.add("character_photos", sync_command(&character_photos, named<std::string>("file"),
                                             optional_named<uint32_t>("max"), optional_named<bool>("countOnly"),
                                             bound(folders)));
  table.add("trash_comfy_output", sync_command(&trash_comfy, named<std::string>("filename"),
                                               named<std::string>("subfolder"), bound(folders)));
  table.add("mlx_output_trash", sync_command(&trash_own_output, named<nlohmann::json>("args")));
}

}  // namespace velto::files
