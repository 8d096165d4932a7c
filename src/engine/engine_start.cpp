/*
 * Switches the chat engine to a model and falls back to the earlier one when that fails.
 * start_engine_with_model checks the files, asks already_running whether anything has to change,
 * copies the running engine's record, stops it and hands the launch to plan_engine_start. If that
 * fails, bring_back relaunches from the copy, and the caller still gets the error, with a sentence
 * added when the old model serves again. A stop requested through state.engine_stop_requested
 * during the launch or the bring-back turns the result into a "stopped" reply.
 */
#include "engine/engine_start.h"

#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>

#include "engine/members.h"
#include "core/logging.h"
#include "engine/engine_args.h"
#include "engine/launch_program.h"
#include "engine/launch_wait.h"
#include "engine/model_folders.h"
#include "engine/model_names.h"
#include "engine/plan_start.h"
#include "engine/server_stop.h"
#include "core/task_guard.h"

// GCC 12 misreads the inlined string copies of the texts below as
// out-of-bounds (a known false positive at -O2).
#pragma GCC diagnostic ignored "-Warray-bounds"
#pragma GCC diagnostic ignored "-Wstringop-overread"
#pragma GCC diagnostic ignored "-Wstringop-overflow"

namespace velto::engine {
namespace {

// Held for a whole switch, bring-back included, so two starts cannot both stop and replace the
// engine in the same slot.
std::mutex engine_start_lock;

// The fields of a running engine that a bring-back needs.
struct PreviousEngine {
  std::string model_path;
  std::vector<std::string> args;
  std::optional<uint32_t> ctx;
  std::optional<std::string> image_note;
  uint16_t port = 0;
  bool auto_layers = false;
  bool cpu_only = false;
};

bool bring_back(engine::EngineMembers state, const PreviousEngine& previous) {
  auto program = engine_program_path();
  if (!program) return false;
  auto backend_dir = engine_backend_dir();
  core::log::warn("engine", "the model switch failed, bringing the previous model back",
                  {{"model", previous.model_path}, {"port", previous.port}});
  auto outcome = spawn_engine_and_wait(state, *program, previous.args, previous.model_path,
                                       previous.port, previous.ctx, previous.auto_layers,
                                       previous.cpu_only, backend_dir);
  if (!outcome.ready) {
    core::log::error("engine", "could not bring the previous model back",
                     {{"model", previous.model_path}, {"port", previous.port}});
    return false;
  }
  auto held = state.engine_server.lock();
  // spawn_engine_and_wait is not given the note, so it is put back here. already_running reads it
  // to leave the image part out of its comparison; without it, the next identical start could
  // restart a working engine. The slot may be empty again by now, hence the test.
  if (held->has_value()) (*held)->image_note = previous.image_note;
  return true;
}

// The already-running test: the running engine serves this model with these
// settings and answers its health probe.
std::optional<nlohmann::json> already_running(engine::EngineMembers state, const std::string& model_path,
                                              const EngineTuning& tuning, uint16_t preferred,
                                              const std::optional<std::string>& slot_dir,
                                              const std::optional<std::string>& image_part) {
  // Copied out so the slot lock is free during the probes. An engine on a fallback port is reused
  // just while the preferred one is taken: running on 8129 with 8127 free again, the answer is no
  // and the engine is restarted.
  uint16_t probe_port = 0;
  nlohmann::json reply;
  {
    auto held = state.engine_server.lock();
    if (!held->has_value()) return std::nullopt;
    const EngineChild& record = **held;
    // Built with the record's own port, so a port difference alone is not a settings change; the
    // port is judged after the lock is dropped. No layer plan is passed, so automatic layers come
    // out as "-ngl 999".
    auto wanted = engine_args(model_path, tuning, record.port, slot_dir,
                              record.image_note ? std::nullopt : image_part, std::nullopt);
    // With automatic layers the record may say "-ngl 28" while wanted says 999, so the pair is
    // dropped from both lists. In the other case the lists must match exactly.
    bool same = tuning.gpu_layers < 0 && record.auto_layers
                    ? args_without_gpu_layers(record.args) == args_without_gpu_layers(wanted)
                    : record.args == wanted;
    if (!same) return std::nullopt;
    reply = {{"status", "already_running"},
             {"port", record.port},
             {"model_path", record.model_path},
             {"ctx", record.ctx ? nlohmann::json(*record.ctx) : nlohmann::json()}};
    probe_port = record.port;
  }
  // The probes run without the slot lock.
  if (probe_port != preferred && port_is_free(preferred)) return std::nullopt;
  if (!engine_health_probe(probe_port)) return std::nullopt;
  return reply;
}


}  // namespace

core::Status check_gguf_file(const std::string& path, const std::string& label) {
  std::filesystem::path as_path(path);
  std::string name = as_path.filename().string();
  if (name.empty()) name = "this file";
  std::ifstream in(path, std::ios::binary);
  if (!in) return {};
  unsigned char head[8];
  in.read(reinterpret_cast<char*>(head), 8);
  if (in.gcount() < 8) return {};
  if (std::memcmp(head, "GGUF", 4) == 0) {
    // The version is little-endian: bytes 03 00 00 00 give 3, while 00 00 00 03 give 50331648 and
    // are refused below. head[7] is widened first because, as an int, a byte of 0x80 or more would
    // be shifted into the sign bit.
    uint32_t version = head[4] | (head[5] << 8) | (head[6] << 16) | (uint32_t{head[7]} << 24);
    if (version >= 1 && version <= 16) return {};
    return core::fail(core::ErrorKind::kInvalidArgument,
                      label + " \"" + name + "\" carries a GGUF version of " + std::to_string(version) +
                          ", which is not a version at all. The file is damaged, most likely a "
                          "download that did not finish. Open Models, Get new and download it "
                          "again.");
  }
  return core::fail(core::ErrorKind::kInvalidArgument,
                    label + " \"" + name +
                        "\" does not start with the GGUF marker, so it is not a GGUF at all. "
                        "Open Models, Get new and download it again.");
}

nlohmann::json stopped_result(uint16_t port, const std::string& model_path) {
  return {{"status", "stopped"}, {"port", port}, {"model_path", model_path}};
}

std::string with_brought_back_sentence(const std::string& error) {
  // The first blank line ends the leading explanation, and the rest stays last. "A", blank line,
  // "B" becomes A, the sentence, B; the + 2 skips the old break.
  size_t pair = error.find("\n\n");
  if (pair == std::string::npos) return error + "\n\n" + kBroughtBackSentence;
  return error.substr(0, pair) + "\n\n" + kBroughtBackSentence + "\n\n" + error.substr(pair + 2);
}

// An empty result does not stop a start: engine_args then leaves out "--slot-save-path".
std::optional<std::string> make_kv_slot_dir() {
  auto models = engine_models_dir();
  if (!models) return std::nullopt;
  std::filesystem::path models_folder(*models);
  if (!models_folder.has_parent_path()) return std::nullopt;
  auto folder = models_folder.parent_path() / "kv-slots";
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) return std::nullopt;
  return folder.string();
}

core::Result<nlohmann::json> start_engine_with_model(engine::EngineMembers state,
                                                     const std::string& model_path,
                                                     const std::optional<EngineTuning>& given,
                                                     std::optional<uint16_t> port) {
  std::lock_guard hold(engine_start_lock);
  // Cleared after the lock is taken, so a start waiting its turn cannot wipe out a stop meant for
  // the one still running.
  state.engine_stop_requested.store(false);
  const EngineTuning tuning = given.value_or(EngineTuning{});
  const uint16_t preferred = port.value_or(kPreferredEnginePort);

  std::error_code ec;
  if (!std::filesystem::exists(model_path, ec) || ec) {
    return core::fail(core::ErrorKind::kNotFound, "Model file not found: " + model_path);
  }
  TRY(check_gguf_file(model_path, "The model file"));
  auto image_part = find_mmproj_file(model_path);
  if (image_part) TRY(check_gguf_file(*image_part, "The vision file next to this model"));
  auto slot_dir = make_kv_slot_dir();

  if (auto reply = already_running(state, model_path, tuning, preferred, slot_dir, image_part)) {
    return *reply;
  }

  std::optional<PreviousEngine> previous;
  {
    auto held = state.engine_server.lock();
    if (held->has_value()) {
      const EngineChild& record = **held;
      // Filled by position, so the order must follow the fields of PreviousEngine; the two bools
      // at the end would swap without a compile error.
      previous = PreviousEngine{record.model_path, record.args,      record.ctx,
                                record.image_note, record.port,      record.auto_layers,
                                record.cpu_only};
    }
  }
  stop_engine_server(state);

  auto planned = plan_engine_start(
      state, StartRequest{model_path, tuning, preferred, slot_dir, image_part});
  // Tested before the result is looked at, so a stop wins over both success and failure, and no
  // bring-back begins after it.
  if (state.engine_stop_requested.load()) return stopped_result(preferred, model_path);
  if (planned) return planned;

  const core::Error error = planned.error();
  bool back = previous && bring_back(state, *previous);
  // Asked again because the bring-back is another launch with its own wait, during which a stop
  // can arrive.
  if (state.engine_stop_requested.load()) return stopped_result(preferred, model_path);
  if (back) return std::unexpected(error.with_context(with_brought_back_sentence(error.message), error.kind));
  return std::unexpected(error);
}

core::Result<nlohmann::json> start_bundled_engine(engine::EngineMembers state, const std::string& model_path,
                                                  const std::optional<EngineTuning>& tuning,
                                                  std::optional<uint16_t> port) {
  return core::guarded_task("Engine start task failed to run: ", [&] {
    return start_engine_with_model(state, model_path, tuning, port);
  });
}

core::Result<nlohmann::json> swap_bundled_model(engine::EngineMembers state, const std::string& model_path,
                                                const std::optional<EngineTuning>& tuning) {
  return core::guarded_task("Engine swap task failed to run: ", [&] {
    // No port is passed, so a swap prefers 8127 even when the engine now runs on a fallback port.
    return start_engine_with_model(state, model_path, tuning, std::nullopt);
  });
}

}  // namespace velto::engine
