/*
 * Ends the recorded chat engine or embeddings server and answers status questions about them. Both
 * servers go through the same helpers, stop_slot and sidecar_snapshot, each on its own guarded
 * slot. A status reply first copies the record under the lock and then does the slow part, the
 * health probe, without it.
 */
#include "engine/server_stop.h"

#include <filesystem>

#include "engine/members.h"
#include "core/logging.h"
#include "engine/engine_args.h"

namespace velto::engine {
namespace {

// Gives 0 when the size cannot be read, so a model file deleted meanwhile does not make a status
// reply fail.
uint64_t file_bytes(const std::string& path) {
  std::error_code ec;
  auto size = std::filesystem::file_size(path, ec);
  return ec ? 0 : size;
}

// Takes the record out under the lock, kills and reaps it while still holding
// the lock, so anybody looking at the slot waits until the process has ended.
std::optional<EngineChild> stop_slot(core::Guarded<std::optional<EngineChild>>& slot) {
  auto held = slot.lock();
  std::optional<EngineChild> record;
  // Leaves the slot empty, so a second stop that waited for the lock finds no record, returns
  // false and does not signal the same process again.
  record.swap(*held);
  if (!record) return std::nullopt;
  if (record->child.has_child()) {
    (void)record->child.kill();
    (void)record->child.wait();
  }
  return record;
}

}  // namespace

bool stop_engine_server(engine::EngineMembers state) {
  auto record = stop_slot(state.engine_server);
  if (!record) return false;
  core::log::info("engine", "the Velto Engine was stopped",
                  {{"port", record->port}, {"model", record->model_path}});
  return true;
}

bool stop_embed_server(engine::EngineMembers state) {
  auto record = stop_slot(state.embed_server);
  if (!record) return false;
  core::log::info("engine", "the Velto Engine embeddings server was stopped",
                  {{"port", record->port}});
  return true;
}

// Clears the slot when the child has ended or the record has no child. A failed check counts as
// still running, so a live process is not dropped from its record.
bool clear_gone_sidecar(std::optional<EngineChild>& slot) {
  if (!slot) return false;
  if (slot->child.has_child()) {
    auto ended = slot->child.try_wait();
    if (!ended || !ended->has_value()) return false;
  }
  uint16_t port = slot->port;
  slot.reset();
  core::log::warn("engine", "the sidecar is gone, clearing the handle", {{"port", port}});
  return true;
}

// The two constants are settings, not real counts, and would read as 999 layers on the card. A
// count of 0 is passed on.
std::optional<uint32_t> status_gpu_layers(const std::vector<std::string>& args) {
  auto count = args_gpu_layers(args);
  if (!count || *count == kEngineFitsLayers || *count == kAllLayers) return std::nullopt;
  return count;
}

// Copies values instead of handing out a reference, so the caller can release the lock before
// using them.
std::optional<SidecarSnapshot> sidecar_snapshot(std::optional<EngineChild>& slot) {
  (void)clear_gone_sidecar(slot);
  if (!slot) return std::nullopt;
  SidecarSnapshot snap;
  snap.model_path = slot->model_path;
  snap.ctx = slot->ctx;
  snap.gpu_layers = status_gpu_layers(slot->args);
  snap.sanity_note = slot->sanity_note;
  snap.image_note = slot->image_note;
  for (size_t i = 0; i + 1 < slot->args.size(); ++i) {
    if (slot->args[i] == "--mmproj") {
      snap.mmproj_bytes = file_bytes(slot->args[i + 1]);
      break;
    }
  }
  snap.port = slot->port;
  snap.cpu_only = slot->cpu_only;
  return snap;
}

nlohmann::json bundled_engine_status(engine::EngineMembers state) {
  std::optional<SidecarSnapshot> snap;
  {
    // The lock ends with this block, so a slow health probe cannot hold up a stop. The engine may
    // end in between; the reply then says running with healthy false.
    auto held = state.engine_server.lock();
    snap = sidecar_snapshot(*held);
  }
  auto or_null = [](const auto& value) {
    return value ? nlohmann::json(*value) : nlohmann::json(nullptr);
  };
  if (!snap) {
    return {{"running", false}, {"healthy", false},  {"port", kPreferredEnginePort},
            {"model_path", nullptr}, {"ctx", nullptr}, {"cpuOnly", false},
            {"gpuLayers", nullptr}, {"sanityNote", nullptr}, {"imageNote", nullptr}};
  }
  bool healthy = engine_health_probe(snap->port);
  return {{"running", true},
          {"healthy", healthy},
          {"port", snap->port},
          {"modelBytes", file_bytes(snap->model_path) + snap->mmproj_bytes},
          {"model_path", snap->model_path},
          {"ctx", or_null(snap->ctx)},
          {"cpuOnly", snap->cpu_only},
          {"gpuLayers", or_null(snap->gpu_layers)},
          {"sanityNote", or_null(snap->sanity_note)},
          {"imageNote", or_null(snap->image_note)}};
}

nlohmann::json stop_bundled_engine(engine::EngineMembers state) {
  // Set before the kill: a sanity probe whose restart fails checks this flag, and with the order
  // reversed it could bring the engine back after the stop.
  state.engine_stop_requested.store(true);
  return {{"status", stop_engine_server(state) ? "stopped" : "idle"}};
}

nlohmann::json bundled_embed_status(engine::EngineMembers state) {
  std::optional<SidecarSnapshot> snap;
  {
    auto held = state.embed_server.lock();
    snap = sidecar_snapshot(*held);
  }
  if (!snap) {
    return {{"running", false}, {"healthy", false}, {"port", kEmbedPort}, {"model_path", nullptr}};
  }
  return {{"running", true},
          {"healthy", engine_health_probe(snap->port)},
          {"port", snap->port},
          {"model_path", snap->model_path}};
}

// Leaves engine_stop_requested alone, so stopping the embeddings server does not call off a chat
// engine start.
nlohmann::json stop_bundled_embed(engine::EngineMembers state) {
  return {{"status", stop_embed_server(state) ? "stopped" : "idle"}};
}

}  // namespace velto::engine
