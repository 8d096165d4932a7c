/*
 * Binds the model-file and graphics-card commands to the functions that do their work. Each
 * factory with a lambda lists, after it, one descriptor per lambda parameter in the same order, so
 * the two lists must change together. The file-handling bodies run inside guarded_task, while the
 * job status, job cancel and graphics-card handlers call straight through. Engine state reaches a
 * handler only by way of bound(members).
 */
#include "engine/model_file_commands.h"

#include <exception>

#include "engine/members.h"
#include "core/command_handler.h"
#include "core/task_guard.h"
#include "engine/custom_model_paths.h"
#include "engine/gpu_detect.h"
#include "engine/gpu_selection.h"
#include "engine/model_delete.h"
#include "engine/model_sniff.h"
#include "engine/model_trash.h"
#include "engine/pick_gguf.h"
#include "engine/model_verify.h"
#include "engine/model_targets.h"
#include "engine/model_import.h"
#include "engine/model_listing.h"

namespace velto::engine {
namespace {

using core::named;
using core::optional_named;
using Dirs = std::optional<std::vector<std::string>>;
using Text = std::optional<std::string>;

using core::guarded_task;

// A blank destDir counts as absent.
Text non_blank(Text text) {
  // find_first_not_of gives npos for an empty text as well as for one made only of these
  // characters, so both become nullopt. A text such as " /m " keeps its blanks here and is trimmed
  // later by import_target_dir.
  if (text && text->find_first_not_of(" \t\r\n\v\f") == std::string::npos) return std::nullopt;
  return text;
}

}  // namespace

core::SyncHandler list_bundled_models_handler(EngineMembers members) {
  return core::sync_command(
      [](Dirs extra, engine::EngineMembers state) {
        // The captures refer to this lambda's own parameters, so the work must be finished by the
        // time the lambda returns.
        return guarded_task("list_bundled_models task: ",
                       [&] { return list_bundled_models(state, extra); });
      },
      optional_named<std::vector<std::string>>("extraDirs"), core::bound(members));
}

core::SyncHandler import_local_model_handler() {
  return core::sync_command(
      [](std::string path, std::string name, Text dest) {
        // A destDir of blanks picks the engine's models folder, just as an omitted one does. The
        // path is checked and the name turned into a file name inside import_local_model.
        return guarded_task("import_local_model task: ",
                       [&] { return import_local_model(path, name, non_blank(dest)); });
      },
      named<std::string>("path"), named<std::string>("name"), optional_named<std::string>("destDir"));
}

core::SyncHandler list_importable_models_handler() {
  return core::sync_command(
      [](Text dest) {
        // Follows the same destDir rule as the import, so already_imported is judged against the
        // folder an import would link into.
        return guarded_task("list_importable_models task: ",
                       [&] { return list_importable_models(non_blank(dest)); });
      },
      optional_named<std::string>("destDir"));
}

core::SyncHandler delete_bundled_model_handler(EngineMembers members) {
  return core::sync_command(
      [](std::string path, Dirs extra, engine::EngineMembers state) {
        // A model found through extraDirs lies in an accepted folder only if that folder is passed
        // here too, so callers need to send the list they used for the listing.
        return guarded_task("delete_bundled_model task: ",
                       [&] { return delete_bundled_model(state, path, extra); });
      },
      named<std::string>("path"), optional_named<std::vector<std::string>>("extraDirs"),
      core::bound(members));
}

core::SyncHandler sync_custom_model_paths_handler() {
  return core::sync_command(
      [](Text dir) {
        return guarded_task("sync_custom_model_paths task: ", [&] { return sync_custom_model_paths(dir); });
      },
      optional_named<std::string>("dir"));
}

core::SyncHandler sniff_model_files_handler(EngineMembers members) {
  return core::sync_command(
      [](std::vector<SniffRequest> files, engine::EngineMembers state) {
        // The targets are worked out inside the guarded body, so an exception from that step is
        // handled like one from the sniffing itself.
        return guarded_task("", [&] { return sniff_safetensors(files, files::comfy_model_targets(state)); });
      },
      named<std::vector<SniffRequest>>("files"), core::bound(members));
}

core::SyncHandler verify_model_files_handler(EngineMembers members) {
  return core::sync_command(
      [](std::vector<VerifyFileRequest> files, engine::EngineMembers state) {
        // Checking is split over three commands: this one hands over the files, and the two below
        // address a job by its id.
        return guarded_task("verify_model_files task: ", [&] { return start_verify_job(state, files); });
      },
      named<std::vector<VerifyFileRequest>>("files"), core::bound(members));
}

core::SyncHandler verify_model_files_status_handler() {
  return core::sync_command([](std::string id) { return verify_job_report(id); }, named<std::string>("id"));
}

core::SyncHandler verify_model_files_cancel_handler() {
  return core::sync_command([](std::string id) { return cancel_verify_job(id); }, named<std::string>("id"));
}

core::SyncHandler trash_model_file_handler(EngineMembers members) {
  return core::sync_command(
      [](std::string filename, Text subfolder, Text dest, engine::EngineMembers state) {
        // Unlike the import commands, subfolder and dest go on as received, so trash_model_file
        // can tell a blank text from an absent one.
        return guarded_task("trash_model_file task: ",
                       [&] { return trash_model_file(state, filename, subfolder, dest); });
      },
      named<std::string>("filename"), optional_named<std::string>("subfolder"),
      optional_named<std::string>("destDir"), core::bound(members));
}

core::TaskHandler pick_gguf_file_handler() { return core::task_command(&pick_gguf_file); }

core::SyncHandler detect_gpus_handler() {
  return core::sync_command([] { return gpu_list_json(detect_gpus()); });
}

core::SyncHandler get_gpu_selection_handler(EngineMembers members) {
  return core::sync_command(
      [](engine::EngineMembers state) {
        // One snapshot supplies both fields. Reading them in two calls could pair the vendor of
        // one selection with the indices of another if a set came in between.
        GpuSelection selection = state.gpu_selection.snapshot();
        return nlohmann::ordered_json{{"vendor", selection.vendor}, {"indices", selection.indices}};
      },
      core::bound(members));
}

core::SyncHandler set_gpu_selection_handler(EngineMembers members) {
  return core::sync_command(
      [](GpuSelection selection, engine::EngineMembers state) {
        // Replaces the selection as a whole, which is what lets the getter answer from a single
        // snapshot.
        state.gpu_selection.set(std::move(selection));
      },
      named<GpuSelection>("selection"), core::bound(members));
}

}  // namespace velto::engine
