// Starting and stopping the local ComfyUI this program supervises, and the
// small questions around it.
//
//   start_comfyui_process  under comfyui_start_lock: "remote", "already_running"
//                          (with "adoptable"), "starting", "started" (with
//                          "path"), or an error. Picks the folder and
//                          interpreter, plans acceleration, launches main.py
//                          into the job group with both output streams pumped
//                          into the output ring, and watches the first 2 s
//   stop_comfyui_process   "stopped" (own tree, or an adopted orphan with
//                          "adopted" and "pid"), "not_running", "not_ours",
//                          "remote"; never an error
//   comfy_port_answers     GET /system_stats on localhost:<port> answers 2xx
//   find_comfy_orphan_pid  a process of this user whose command line carries
//                          this program's own marks: "main.py",
//                          "--enable-cors-header <interface origin>" and the
//                          port as "--port N" or "--port=N"
//   push_comfy_output_line the console line and the ring (newest 400 kept)
// Blocking; thread-safe.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <mutex>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/guarded.h"
#include "core/result.h"
#include "process/child_handle.h"
#include "comfy/members.h"


namespace velto::comfy {

using ComfyReply = core::Result<nlohmann::ordered_json>;
using OutputRing = core::SharedGuarded<std::deque<std::string>>;

inline constexpr size_t kOutputRingLines = 400;

// Serialises every ComfyUI start (commands, the CORS repair, the auto-start).
std::mutex& comfyui_start_lock();

ComfyReply start_comfyui_process(comfy::ComfyMembers state);
nlohmann::ordered_json stop_comfyui_process(comfy::ComfyMembers state);

bool comfy_port_answers(uint16_t port, std::chrono::milliseconds limit = std::chrono::seconds(30));
std::optional<uint32_t> find_comfy_orphan_pid(uint16_t port);
// The lower-cased, space-joined command line matches the marks above.
bool comfy_command_line_is_ours(const std::string& lowered, uint16_t port, const std::string& origin);

void push_comfy_output_line(const OutputRing& ring, const std::string& line);
std::optional<std::vector<std::string>> comfy_output_snapshot(const OutputRing& ring);
std::string comfy_early_exit_text(const std::string& interpreter, int exit_code,
                                  const std::vector<std::string>& lines, bool own_interpreter);

// The launch shared by the start command and the auto-start: builds the child
// (the interpreter with `args`, run in ComfyUI's folder, with its environment
// and, when `with_gpu_env`, the stored GPU selection's visibility variables),
// spawns it into the job group, resets the ring to its "[start]" line (and
// `warning`), and starts both output pumps. Answers the child and the
// finished-pump count.
struct LaunchedComfy {
  process::ChildHandle child;
  std::shared_ptr<std::atomic<int>> finished;
};
core::Result<LaunchedComfy> launch_comfy_child(comfy::ComfyMembers state, const std::string& interpreter,
                                               const std::filesystem::path& folder,
                                               const std::vector<std::string>& args, uint16_t port,
                                               const std::optional<std::string>& warning,
                                               bool with_gpu_env = true);

// The seven fixed arguments: main.py, --listen 127.0.0.1, --port N and
// --enable-cors-header <interface origin>.
std::vector<std::string> comfy_fixed_args(uint16_t port);

// How long a start watches its child for an early exit (tests shorten it).
void set_comfy_start_watch(std::chrono::milliseconds watch);

}  // namespace velto::comfy
