#include "desktop/shell_processes.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <deque>
#include <map>
#include <mutex>
#include <thread>
#include <utility>

#include "core/blocking_task.h"
#include "core/errors.h"
#include "core/lossy_utf8.h"
#include "platform/unique_fd.h"
#include "process/child_command.h"
#include "process/job_group.h"
#include "process/kill_process_tree.h"
#include "process/spawn.h"

namespace velto::desktop {

std::size_t complete_utf8_prefix(std::string_view bytes) {
  std::size_t size = bytes.size();
  std::size_t floor = size > 4 ? size - 4 : 0;
  for (std::size_t i = size; i > floor; --i) {
    auto byte = static_cast<unsigned char>(bytes[i - 1]);
    if ((byte & 0xC0) == 0x80) continue;  // a continuation byte: look further back
    std::size_t need = byte >= 0xF0 && byte <= 0xF4 ? 4 : byte >= 0xE0 && byte < 0xF0 ? 3
                     : byte >= 0xC2 && byte < 0xE0 ? 2 : 1;
    return size - (i - 1) < need ? i - 1 : size;
  }
  return size;
}

namespace {

using platform::UniqueFd;

struct PendingWrite {
  std::string data;
  AnswerFn answer;
};

std::optional<std::uint32_t> pid_of(const nlohmann::json& request) {
  auto it = request.find("pid");
  if (it == request.end() || !it->is_number_integer()) return std::nullopt;
  auto value = it->get<std::int64_t>();
  if (value <= 0 || value > 0x7fffffff) return std::nullopt;
  return static_cast<std::uint32_t>(value);
}

std::string text_member(const nlohmann::json& request, const char* name) {
  auto it = request.find(name);
  return it != request.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace

struct ShellProcesses::Process {
  std::uint32_t pid = 0;
  process::ChildHandle child;
  std::weak_ptr<PageConnection> page;
  UniqueFd wake;  // an eventfd: a write was queued
  std::mutex mutex;
  std::deque<PendingWrite> writes;
  bool input_open = true;

  bool owned_by(const std::shared_ptr<PageConnection>& asker) const { return page.lock() == asker; }
  void signal() const {
    std::uint64_t one = 1;
    [[maybe_unused]] auto n = ::write(wake.get(), &one, sizeof one);
  }
  // Fails every queued write and refuses new ones.
  void close_input(const std::string& why) {
    std::deque<PendingWrite> failed;
    {
      std::lock_guard lock(mutex);
      input_open = false;
      failed.swap(writes);
    }
    for (auto& write : failed) write.answer(CallAnswer::failure(why));
  }
};

struct ShellProcesses::State {
  std::mutex mutex;
  std::map<std::uint32_t, std::shared_ptr<Process>> processes;

  std::shared_ptr<Process> find(std::uint32_t pid) {
    std::lock_guard lock(mutex);
    auto it = processes.find(pid);
    return it == processes.end() ? nullptr : it->second;
  }
  void forget(std::uint32_t pid) {
    std::lock_guard lock(mutex);
    processes.erase(pid);
  }
};

namespace {

void push_output(const std::shared_ptr<ShellProcesses::Process>& process, const char* stream, std::string& carry,
                 bool last) {
  std::size_t whole = last ? carry.size() : complete_utf8_prefix(carry);
  if (whole == 0) return;
  std::string text;
  process::append_lossy_utf8(text, std::string_view(carry).substr(0, whole));
  carry.erase(0, whole);
  if (auto page = process->page.lock(); page && page->alive()) {
    page->push({{"t", "proc"}, {"pid", process->pid}, {"stream", stream}, {"data", std::move(text)}});
  }
}

// Reads one stream once it is readable: false when it ended.
bool drain(int fd, const std::shared_ptr<ShellProcesses::Process>& process, const char* stream, std::string& carry) {
  char buffer[65536];
  ssize_t n = ::read(fd, buffer, sizeof buffer);
  if (n < 0 && (errno == EINTR || errno == EAGAIN)) return true;
  if (n <= 0) {
    push_output(process, stream, carry, true);
    return false;
  }
  carry.append(buffer, static_cast<std::size_t>(n));
  push_output(process, stream, carry, false);
  return true;
}

// Writes what it can of the first queued write; answers it once whole.
void feed(UniqueFd& input, std::size_t& offset, const std::shared_ptr<ShellProcesses::Process>& process) {
  std::unique_lock lock(process->mutex);
  if (process->writes.empty()) return;
  const std::string& data = process->writes.front().data;
  ssize_t n = data.size() == offset ? 0 : ::write(input.get(), data.data() + offset, data.size() - offset);
  if (n < 0 && (errno == EAGAIN || errno == EINTR)) return;
  if (n < 0) {
    lock.unlock();
    input.reset();
    process->close_input("The process no longer reads its standard input.");
    return;
  }
  offset += static_cast<std::size_t>(n);
  if (offset < data.size()) return;
  offset = 0;
  AnswerFn answer = std::move(process->writes.front().answer);
  process->writes.pop_front();
  lock.unlock();
  answer(CallAnswer::json(nullptr));
}

void run_process(std::shared_ptr<ShellProcesses::State> state, std::shared_ptr<ShellProcesses::Process> process,
                 UniqueFd input, UniqueFd output, UniqueFd error) {
  ::fcntl(input.get(), F_SETFL, ::fcntl(input.get(), F_GETFL) | O_NONBLOCK);
  std::string out_carry;
  std::string err_carry;
  bool out_open = output.get() >= 0;
  bool err_open = error.get() >= 0;
  std::size_t offset = 0;
  while (out_open || err_open) {
    bool want_write = false;
    {
      std::lock_guard lock(process->mutex);
      want_write = input.get() >= 0 && !process->writes.empty();
    }
    pollfd fds[4];
    nfds_t count = 0;
    int out_at = -1, err_at = -1, in_at = -1;
    fds[count] = {process->wake.get(), POLLIN, 0};
    ++count;
    if (out_open) { out_at = static_cast<int>(count); fds[count++] = {output.get(), POLLIN, 0}; }
    if (err_open) { err_at = static_cast<int>(count); fds[count++] = {error.get(), POLLIN, 0}; }
    if (want_write) { in_at = static_cast<int>(count); fds[count++] = {input.get(), POLLOUT, 0}; }
    if (::poll(fds, count, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (fds[0].revents & POLLIN) {
      std::uint64_t ticks = 0;
      [[maybe_unused]] auto n = ::read(process->wake.get(), &ticks, sizeof ticks);
    }
    if (in_at >= 0 && fds[in_at].revents) feed(input, offset, process);
    if (out_at >= 0 && fds[out_at].revents) out_open = drain(output.get(), process, "stdout", out_carry);
    if (err_at >= 0 && fds[err_at].revents) err_open = drain(error.get(), process, "stderr", err_carry);
  }
  auto status = process->child.wait();
  input.reset();
  process->close_input("The process has ended.");
  state->forget(process->pid);
  nlohmann::json close = {{"code", nullptr}, {"signal", nullptr}};
  if (status && status->exit_code) close["code"] = *status->exit_code;
  if (status && status->signal) close["signal"] = *status->signal;
  if (auto page = process->page.lock(); page && page->alive()) {
    page->push({{"t", "proc"}, {"pid", process->pid}, {"close", close}});
  }
}

// The page that spawned the process is gone: its whole tree goes too.
void end_tree(const std::shared_ptr<ShellProcesses::State>& state, std::uint32_t pid) {
  auto process = state->find(pid);
  if (!process) return;
  std::thread([process] {
    auto stop = [&] {
      if (!process::kill_process_tree(process->pid)) (void)process->child.kill();
    };
    core::run_guarded("stopping a spawned process", stop);
  }).detach();
}

std::string not_ours_text(std::uint32_t pid) {
  return "The process " + std::to_string(pid) + " is not running or was not started by this page.";
}

}  // namespace

ShellProcesses::ShellProcesses() : state_(std::make_shared<State>()) {}
ShellProcesses::~ShellProcesses() = default;

void ShellProcesses::spawn(const nlohmann::json& request, const std::shared_ptr<PageConnection>& page,
                           AnswerFn answer) {
  std::string program = text_member(request, "program");
  if (!page->alive()) return answer(CallAnswer::failure("Only a loaded page may start a process."));
  process::ChildCommand command(program);
  if (auto args = request.find("args"); args != request.end() && !args->is_null()) {
    if (!args->is_array()) return answer(CallAnswer::failure("The arguments of a process must be a list of texts."));
    for (const auto& arg : *args) {
      if (!arg.is_string()) return answer(CallAnswer::failure("The arguments of a process must be a list of texts."));
      command.arg(arg.get<std::string>());
    }
  }
  if (auto env = request.find("env"); env != request.end() && !env->is_null()) {
    if (!env->is_object()) return answer(CallAnswer::failure("The environment of a process must map names to texts."));
    for (const auto& [name, value] : env->items()) {
      if (!value.is_string() || name.empty() || name.find('=') != std::string::npos) {
        return answer(CallAnswer::failure("The environment of a process must map names to texts."));
      }
      command.set_env(name, value.get<std::string>());
    }
  }
  if (auto cwd = text_member(request, "cwd"); !cwd.empty()) command.cwd = cwd;
  command.stdin_mode = command.stdout_mode = command.stderr_mode = process::Stdio::kPipe;

  auto child = process::spawn_child(command);
  if (!child) {
    return answer(CallAnswer::failure("Could not start \"" + program + "\": " + core::error_text(child.error())));
  }
  process::assign_to_job_object(child->id());
  auto entry = std::make_shared<Process>();
  entry->pid = child->id();
  entry->page = page;
  entry->wake = UniqueFd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  UniqueFd input = child->take_stdin();
  UniqueFd output = child->take_stdout();
  UniqueFd error = child->take_stderr();
  entry->child = std::move(*child);
  {
    std::lock_guard lock(state_->mutex);
    state_->processes[entry->pid] = entry;
  }
  std::uint32_t pid = entry->pid;
  // Answered before any output can reach the page, so it knows the pid first.
  answer(CallAnswer::json({{"pid", pid}}));
  std::thread([state = state_, entry, input = std::move(input), output = std::move(output),
               error = std::move(error)]() mutable {
    auto pump = [&] { run_process(state, entry, std::move(input), std::move(output), std::move(error)); };
    core::run_guarded("the reader of a spawned process", pump);
  }).detach();
  page->on_gone([state = std::weak_ptr<State>(state_), pid] {
    if (auto live = state.lock()) end_tree(live, pid);
  });
}

void ShellProcesses::write(const nlohmann::json& request, const std::shared_ptr<PageConnection>& page,
                           AnswerFn answer) {
  auto pid = pid_of(request);
  auto data = request.find("data");
  if (data == request.end() || !data->is_string()) {
    return answer(CallAnswer::failure("The data to write to a process must be a text."));
  }
  auto process = pid ? state_->find(*pid) : nullptr;
  if (!process || !process->owned_by(page)) return answer(CallAnswer::failure(not_ours_text(pid.value_or(0))));
  {
    std::lock_guard lock(process->mutex);
    if (!process->input_open) {
      return answer(CallAnswer::failure("The process " + std::to_string(*pid) + " no longer takes input."));
    }
    process->writes.push_back({data->get<std::string>(), std::move(answer)});
  }
  process->signal();
}

void ShellProcesses::kill(const nlohmann::json& request, const std::shared_ptr<PageConnection>& page,
                          AnswerFn answer) {
  auto pid = pid_of(request);
  auto process = pid ? state_->find(*pid) : nullptr;
  if (!process || !process->owned_by(page)) return answer(CallAnswer::failure(not_ours_text(pid.value_or(0))));
  if (auto killed = process->child.kill(); !killed) {
    return answer(CallAnswer::failure(core::error_text(killed.error())));
  }
  answer(CallAnswer::json(nullptr));
}

}  // namespace velto::desktop
