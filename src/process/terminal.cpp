#include "process/terminal.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <thread>

#include "core/errors.h"
#include "core/paths.h"
#include "core/text.h"
#include "platform/pty.h"
#include "process/error_words.h"
#include "process/process_table.h"
#include "process/spawn.h"

namespace velto::process {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using core::ErrorKind;

constexpr size_t kReadChunk = 8192;
constexpr auto kHangupGrace = 100ms;

std::string base64(const char* data, size_t size) {
  std::string out(4 * ((size + 2) / 3) + 1, '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(data), static_cast<int>(size));
  out.resize(static_cast<size_t>(n));
  return out;
}

// The user's shell: $SHELL, else the passwd entry, else /bin/bash.
std::string user_shell() {
  if (const char* from_env = std::getenv("SHELL"); from_env && *from_env) return from_env;
  passwd entry{};
  passwd* found = nullptr;
  char buffer[4096];
  if (::getpwuid_r(::getuid(), &entry, buffer, sizeof buffer, &found) == 0 && found &&
      found->pw_shell && *found->pw_shell) {
    return found->pw_shell;
  }
  return "/bin/bash";
}

bool is_folder(const fs::path& path) {
  std::error_code ec;
  return fs::is_directory(path, ec);
}

void pty_reader_thread(TerminalEvents events, std::string id, platform::UniqueFd master,
                       platform::UniqueFd wake) {
  char buffer[kReadChunk];
  for (;;) {
    pollfd fds[2] = {{master.get(), POLLIN, 0}, {wake.get(), POLLIN, 0}};
    int ready = ::poll(fds, 2, -1);
    if (ready < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (fds[1].revents != 0) break;  // the terminal was closed
    if (fds[0].revents == 0) continue;
    ssize_t n = ::read(master.get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;  // EIO: every holder of the terminal side is gone
    if (!events("pty-data", {{"id", id}, {"data", base64(buffer, static_cast<size_t>(n))}})) break;
  }
  events("pty-exit", {{"id", id}});
}

}  // namespace

bool is_valid_terminal_id(const std::string& id) {
  if (id.empty() || id.size() > 64) return false;
  return std::all_of(id.begin(), id.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           c == '-' || c == '_';
  });
}

uint16_t clamp_rows(uint16_t rows) { return std::clamp<uint16_t>(rows, 2, 500); }
uint16_t clamp_cols(uint16_t cols) { return std::clamp<uint16_t>(cols, 10, 1000); }

PtySession::~PtySession() {
  if (child.has_child()) {
    // Closing a terminal ends its whole session: a hang-up first, then a
    // forced kill of whatever is left.
    const uint32_t session = child.id();
    auto members = [session] {
      std::vector<uint32_t> pids;
      for (const auto& [pid, entry] :
           process_table_snapshot(SnapshotDetail::kWithoutCommandLines)) {
        if (entry.session == session && !entry.zombie) pids.push_back(pid);
      }
      return pids;
    };
    for (uint32_t pid : members()) ::kill(static_cast<pid_t>(pid), SIGHUP);
    auto deadline = std::chrono::steady_clock::now() + kHangupGrace;
    std::vector<uint32_t> left = members();
    while (!left.empty() && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(5ms);
      left = members();
    }
    for (uint32_t pid : left) ::kill(static_cast<pid_t>(pid), SIGKILL);
    (void)child.kill();
    (void)child.wait();
  }
  wake.reset();
  master.reset();
}

core::Status pty_open(PtyState& state, const TerminalEvents& events, const std::string& id,
                      const std::optional<std::string>& cwd, uint16_t cols, uint16_t rows,
                      const std::optional<std::string>& shell) {
  if (!is_valid_terminal_id(id)) return core::fail(ErrorKind::kInvalidArgument, "Bad terminal id.");
  std::unique_lock lock(state.mutex);
  if (state.sessions.contains(id)) {
    return core::fail(ErrorKind::kInvalidArgument, "That terminal is already open.");
  }
  if (state.sessions.size() >= kMaxTerminals) {
    return core::fail(ErrorKind::kUnavailable, "Too many terminals are open. Close one first.");
  }

  auto pty = platform::open_pty(clamp_rows(rows), clamp_cols(cols));
  if (!pty) return std::unexpected(prefixed_error("Open terminal: ", pty.error()));

  std::string program = user_shell();
  if (shell) {
    std::string_view trimmed = core::trim(*shell);
    if (!trimmed.empty()) program = std::string(trimmed);
  }
  ChildCommand command(program);
  command.controlling_terminal = fs::path(pty->subordinate);
  command.set_env("TERM", "xterm-256color").set_env("COLORTERM", "truecolor");
  std::optional<fs::path> folder;
  if (cwd) {
    std::string_view trimmed = core::trim(*cwd);
    if (!trimmed.empty() && is_folder(std::string(trimmed))) folder = fs::path(std::string(trimmed));
  }
  if (!folder) folder = core::profile_folder();
  if (folder && is_folder(*folder)) command.cwd = folder;

  auto child = spawn_child(command);
  if (!child) return std::unexpected(prefixed_error("Start shell: ", child.error()));

  int reader_fd = ::fcntl(pty->master.get(), F_DUPFD_CLOEXEC, 0);
  if (reader_fd < 0) {
    (void)child->kill();
    (void)child->wait();
    return std::unexpected(prefixed_error("Read terminal: ", core::os_error(errno)));
  }
  platform::UniqueFd reader(reader_fd);
  int wake_fds[2];
  if (::pipe2(wake_fds, O_CLOEXEC) != 0) {
    (void)child->kill();
    (void)child->wait();
    return std::unexpected(prefixed_error("Read terminal: ", core::os_error(errno)));
  }
  platform::UniqueFd wake_read(wake_fds[0]);
  auto session = std::make_shared<PtySession>();
  session->master = std::move(pty->master);
  session->child = std::move(*child);
  session->wake = platform::UniqueFd(wake_fds[1]);
  state.sessions.emplace(id, std::move(session));
  lock.unlock();

  std::thread(pty_reader_thread, events, id, std::move(reader), std::move(wake_read)).detach();
  return {};
}

core::Status pty_write(PtyState& state, const std::string& id, const std::string& data) {
  std::lock_guard hold(state.mutex);
  auto it = state.sessions.find(id);
  if (it == state.sessions.end()) return core::fail(ErrorKind::kNotFound, "That terminal is not open.");
  int fd = it->second->master.get();
  size_t at = 0;
  while (at < data.size()) {
    ssize_t n = ::write(fd, data.data() + at, data.size() - at);
    if (n > 0) {
      at += static_cast<size_t>(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      int code = n < 0 ? errno : EIO;
      return std::unexpected(prefixed_error("Write to terminal: ", core::os_error(code)));
    }
  }
  return {};
}

core::Status pty_resize(PtyState& state, const std::string& id, uint16_t cols, uint16_t rows) {
  std::lock_guard hold(state.mutex);
  auto it = state.sessions.find(id);
  if (it == state.sessions.end()) return {};
  auto resized = platform::set_pty_size(it->second->master.get(), clamp_rows(rows), clamp_cols(cols));
  if (!resized) return std::unexpected(prefixed_error("Resize terminal: ", resized.error()));
  return {};
}

core::Status pty_close(PtyState& state, const std::string& id) {
  std::shared_ptr<PtySession> closing;
  {
    std::lock_guard hold(state.mutex);
    auto it = state.sessions.find(id);
    if (it == state.sessions.end()) return {};
    closing = std::move(it->second);
    state.sessions.erase(it);
  }
  closing.reset();  // ends the session outside the lock
  return {};
}

}  // namespace velto::process
