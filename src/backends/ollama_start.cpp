#include "backends/ollama_start.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <mutex>

#include "backends/members.h"
#include "process/child_env_scrub.h"
#include "core/console_line.h"
#include "core/errors.h"
#include "core/logging.h"
#include "engine/gpu_selection.h"
#include "platform/unique_fd.h"
#include "process/job_group.h"
#include "process/spawn.h"

namespace velto::comfy {

namespace {

constexpr const char* kTarget = "velto_ai::commands::process";
constexpr uint16_t kOllamaPort = 11434;
constexpr int kConnectLimitMs = 300;

std::mutex& ollama_start_lock() {
  static std::mutex lock;
  return lock;
}

using core::say;

}  // namespace

bool ollama_port_open() {
  platform::UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (!fd.valid()) return false;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(kOllamaPort);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) return true;
  if (errno != EINPROGRESS) return false;
  pollfd wait{fd.get(), POLLOUT, 0};
  int ready = ::poll(&wait, 1, kConnectLimitMs);
  if (ready <= 0) return false;
  int error = 0;
  socklen_t length = sizeof error;
  return ::getsockopt(fd.get(), SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0;
}

std::string spawn_failure_words(const core::Error& error) {
  return error.os_code != 0 ? core::os_display_text(error.os_code) : error.message;
}

core::Result<process::ChildHandle> spawn_ollama_serve(backends::BackendsMembers state, bool with_gpu_env) {
  process::ChildCommand command = core::child_command_str("ollama");
  command.arg("serve");
  command.stdin_mode = process::Stdio::kNull;
  command.stdout_mode = process::Stdio::kNull;
  command.stderr_mode = process::Stdio::kNull;
  if (with_gpu_env) engine::gpu_visibility_env(command, state.gpu_selection.snapshot());
  return process::spawn_child(command);
}

nlohmann::ordered_json start_ollama(backends::BackendsMembers state) {
  std::lock_guard hold(ollama_start_lock());
  if (ollama_port_open()) {
    say("[Ollama] Already running");
    return {{"status", "already_running"}};
  }
  say("[Ollama] Starting...");
  auto child = spawn_ollama_serve(state, true);
  if (!child) {
    std::string words = spawn_failure_words(child.error());
    say("[Ollama] Failed to start: " + words);
    core::log::error(kTarget, "ollama spawn failed", {{"error", words}});
    return {{"status", "error"}, {"error", core::error_text(child.error())}};
  }
  process::assign_to_job_object(child->id());
  *state.ollama_child->lock() = std::move(*child);
  say("[Ollama] Started");
  core::log::info(kTarget, "ollama spawned");
  return {{"status", "started"}};
}

}  // namespace velto::comfy
