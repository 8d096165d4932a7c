/*
 * Starts a llama-server child for embeddings and reports the outcome as a JSON reply or an error.
 * start_embed_server reuses a healthy server with the same model; otherwise it stops the old one,
 * makes sure nothing else answers on the port, spawns the child and puts it into
 * state.embed_server. It then polls the health endpoint until an answer or the deadline, and
 * checks that its own child is still alive before claiming success.
 */
#include "engine/embed_server.h"

#include <filesystem>
#include <mutex>
#include <thread>

#include "engine/members.h"
#include "core/errors.h"
#include "core/logging.h"
#include "engine/engine_args.h"
#include "engine/launch_diagnosis.h"
#include "engine/launch_program.h"
#include "engine/launch_text.h"
#include "engine/launch_wait.h"
#include "engine/server_stop.h"
#include "core/task_guard.h"
#include "process/job_group.h"
#include "process/output_capture.h"
#include "process/spawn.h"

// GCC 12 misreads the inlined string copies of the error texts below as
// out-of-bounds (a known false positive at -O2).
#pragma GCC diagnostic ignored "-Warray-bounds"
#pragma GCC diagnostic ignored "-Wstringop-overread"
#pragma GCC diagnostic ignored "-Wstringop-overflow"

namespace velto::engine {
namespace {

// Held from before the file check until a start has its result, so a second start for the same
// model waits and then finds the first one's server instead of spawning a rival on the port.
std::mutex embed_start_lock;


std::string with_tail(std::string text, const std::string& tail) {
  if (!tail.empty()) text += "\n\n" + tail;
  return text;
}

}  // namespace

// -ub is kept equal to -b because llama-server needs an embedding input to fit in one physical
// batch; here that allows 2048 tokens.
std::vector<std::string> embed_args(const std::string& model_path, uint16_t port) {
  return {"-m", model_path, "--host", "127.0.0.1", "--port", std::to_string(port),
          "--embeddings", "--pooling", "mean", "-ngl", "999", "-b", "2048", "-ub", "2048"};
}

core::Result<nlohmann::json> start_embed_server(engine::EngineMembers state, const std::string& model_path,
                                                std::optional<uint16_t> given_port) {
  const uint16_t port = given_port.value_or(kEmbedPort);
  std::lock_guard hold(embed_start_lock);
  std::error_code ec;
  if (!std::filesystem::exists(model_path, ec) || ec) {
    return core::fail(core::ErrorKind::kNotFound, "Embedding model file not found: " + model_path);
  }
  {
    auto held = state.embed_server.lock();
    // The requested port is not compared: a healthy server with this model on 8128 is reported
    // with 8128 even when the caller asked for 9000.
    if (held->has_value() && (*held)->model_path == model_path &&
        engine_health_probe((*held)->port)) {
      return nlohmann::json{{"status", "already_running"},
                            {"port", (*held)->port},
                            {"model_path", (*held)->model_path}};
    }
  }
  // Must come before the probe below, or our own earlier server could answer on this port and be
  // mistaken for one the app does not manage.
  stop_embed_server(state);
  if (engine_health_probe(port)) {
    return core::fail(core::ErrorKind::kUnavailable,
                      "Port " + std::to_string(port) +
                          " is already serving another llama-server that this app does not "
                          "manage (likely left over from a previous session or crash). Quit that "
                          "process or reboot, then try again.");
  }
  auto program = engine_program_path();
  if (!program) {
    std::string text = "Bundled engine binary not found (";
    text += kEngineProgramName;
    text += "). Run scripts/build-llama.sh to produce the sidecar.";
    return core::fail(core::ErrorKind::kOther, std::move(text));
  }
  auto args = embed_args(model_path, port);
  core::log::info("engine", "starting the Velto Engine embeddings server",
                  {{"port", port}, {"command", engine_command_text(program->string(), args)}});
  auto command = engine_child_command(state, *program, args, engine_backend_dir());
  auto child = process::spawn_child(command);
  if (!child) {
    return core::fail(core::ErrorKind::kIo,
                      "Failed to spawn embeddings server: " + core::error_text(child.error()));
  }
  // Read now because the child is moved into the record below; the number later tells whether the
  // slot still holds the child of this start.
  pid_t pid = child->pid();
  process::assign_to_job_object(child->id());
  auto reader = process::spawn_output_reader(child->take_stderr());
  {
    // Stored before the wait, since stop_embed_server gets nothing but state and the failure paths
    // below rely on it to end this child.
    auto held = state.embed_server.lock();
    EngineChild record;
    record.child = std::move(*child);
    record.model_path = model_path;
    record.args = args;
    record.port = port;
    *held = std::move(record);
  }

  const uint64_t budget = health_budget_seconds(model_path);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(budget);
  bool answered = false;
  // One round is a probe of at most 0.4 s and a 0.3 s pause. The deadline is checked between
  // rounds, so the wait can overrun the budget by about 0.7 s.
  while (std::chrono::steady_clock::now() < deadline) {
    if (engine_health_probe(port)) {
      answered = true;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
  }
  // Gives the stderr reader up to a second to finish, so the last lines of a dying child make it
  // into the error text.
  auto tail = [&] {
    process::wait_flag_until(reader.done, reader.done, std::chrono::seconds(1));
    return output_tail(process::take_child_output(*reader.capture));
  };
  if (answered) {
    // A health answer does not prove that our child gave it, as another server may hold the port.
    // An empty slot or another pid leaves this true; a failed try_wait counts as still running.
    bool gone = true;
    {
      auto held = state.embed_server.lock();
      if (held->has_value() && (*held)->child.pid() == pid) {
        auto ended = (*held)->child.try_wait();
        gone = ended && ended->has_value();
      }
    }
    if (!gone) {
      core::log::info("engine", "the Velto Engine embeddings server is serving", {{"port", port}});
      return nlohmann::json{{"status", "started"}, {"port", port}, {"model_path", model_path}};
    }
    std::string text = tail();
    stop_embed_server(state);
    return core::fail(
        core::ErrorKind::kUnavailable,
        with_tail("Port " + std::to_string(port) +
                      " answers health checks, but the embeddings server this app just started exited "
                      "immediately. Another llama-server (likely left over from a previous session or "
                      "crash) is occupying the port. Quit that process or reboot, then try again.",
                  text));
  }
  std::string text = tail();
  stop_embed_server(state);
  auto library = missing_shared_library(text);
  return core::fail(
      core::ErrorKind::kUnavailable,
      with_tail("Velto Engine did not become healthy on port " + std::to_string(port) + " within " +
                    std::to_string(budget) +
                    "s (the budget scales with model size, huge GGUFs can take minutes on a cold first "
                    "load)" +
                    (library ? missing_library_text(*library) : std::string()),
                text));
}

core::Result<nlohmann::json> start_bundled_embed(engine::EngineMembers state, const std::string& model_path,
                                                 std::optional<uint16_t> port) {
  return core::guarded_task("Embeddings start task failed to run: ",
                      [&] { return start_embed_server(state, model_path, port); });
}

}  // namespace velto::engine
