// Background shell tasks: commands that keep running after the call that
// started them, watched by a runner that keeps the last 64 KiB of their
// output and records how they ended.
//
// The registry is process-wide. Lock order: the registry's lock before a
// task's lock, never the other way. Every operation may be called from any
// thread; none of them waits for a child (the runner and the two readers of
// each task run on threads of their own).
#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/result.h"

namespace velto::process {

inline constexpr size_t kOutputTailLimit = 65'536;
inline constexpr size_t kTaskRegistryLimit = 200;

// One-shot stop request, shared by the task record (sender) and its runner
// (receiver). The runner's readers ring the same bell when they end.
struct KillSignal {
  std::mutex mutex;
  std::condition_variable bell;
  bool sent = false;
  int readers_done = 0;

  void send() {
    {
      std::lock_guard hold(mutex);
      sent = true;
    }
    bell.notify_all();
  }
};

struct BgTask {
  std::mutex mutex;
  std::string id;
  std::string command;
  std::optional<std::string> cwd;
  uint64_t started_at = 0;
  std::optional<uint64_t> finished_at;
  std::optional<int32_t> exit_code;
  bool running = true;
  bool cancelled = false;
  std::string output_tail;
  std::string tail;  // raw bytes, at most kOutputTailLimit
  std::shared_ptr<KillSignal> kill_handle;
  std::optional<uint32_t> pid;

  // The reply object (call with the task's lock held).
  nlohmann::ordered_json to_json() const;
};

// The process-wide table of tasks, oldest first.
struct BgTaskRegistry {
  std::mutex mutex;
  std::vector<std::shared_ptr<BgTask>> tasks;
};
BgTaskRegistry& bg_task_registry();

// Appends a chunk and keeps the last kOutputTailLimit bytes.
void append_output_tail(std::string& tail, std::string_view chunk);
// The tail as text (invalid UTF-8 replaced).
std::string output_tail_text(std::string_view tail);

// The first task whose id equals `id` byte for byte.
std::shared_ptr<BgTask> find_bg_task(const std::string& id);

// The four operations behind the commands. Each takes the command's "args"
// value and answers a JSON object or the error.
core::Result<nlohmann::ordered_json> shell_task_start(const nlohmann::json& args);
core::Result<nlohmann::ordered_json> shell_task_status(const nlohmann::json& args);
core::Result<nlohmann::ordered_json> shell_task_list(const nlohmann::json& args);
core::Result<nlohmann::ordered_json> shell_task_kill(const nlohmann::json& args);

}  // namespace velto::process
