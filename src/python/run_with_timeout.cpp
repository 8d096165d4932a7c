#include "python/run_with_timeout.h"

#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <thread>

#include "process/spawn.h"
#include "process/tree_kill.h"

namespace velto::python {
namespace {

using Clock = std::chrono::steady_clock;

// The instant after which the readers give up, as ticks of Clock; the
// largest value while the child still runs.
using ReaderDeadline = std::atomic<Clock::rep>;

void read_all(platform::UniqueFd fd, std::string& into, const ReaderDeadline& deadline) {
  if (!fd.valid()) return;
  char buffer[8192];
  for (;;) {
    pollfd ready{fd.get(), POLLIN, 0};
    int polled = ::poll(&ready, 1, 50);
    if (polled < 0 && errno != EINTR) return;
    if (polled <= 0) {
      if (Clock::now().time_since_epoch().count() >= deadline.load()) return;
      continue;
    }
    ssize_t got = ::read(fd.get(), buffer, sizeof buffer);
    if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (got <= 0) return;
    into.append(buffer, static_cast<size_t>(got));
  }
}

}  // namespace

std::optional<TimedRun> run_with_timeout(const process::ChildCommand& prepared,
                                         std::chrono::milliseconds limit) {
  process::ChildCommand command = prepared;
  command.stdin_mode = process::Stdio::kNull;
  command.stdout_mode = process::Stdio::kPipe;
  command.stderr_mode = process::Stdio::kPipe;
  auto child = process::spawn_child(command);
  if (!child) return std::nullopt;
  TimedRun run;
  ReaderDeadline reader_deadline{Clock::time_point::max().time_since_epoch().count()};
  std::thread out_reader(read_all, child->take_stdout(), std::ref(run.stdout_bytes), std::cref(reader_deadline));
  std::thread err_reader(read_all, child->take_stderr(), std::ref(run.stderr_bytes), std::cref(reader_deadline));
  auto deadline = Clock::now() + limit;
  bool ok = false;
  for (;;) {
    auto status = child->try_wait();
    if (!status) break;
    if (*status) {
      run.exit_code = (*status)->code_or_signal();
      ok = true;
      break;
    }
    if (Clock::now() >= deadline) {
      process::kill_pid_tree(child->id());
      (void)child->kill();
      (void)child->wait();
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  if (!ok) {
    // A status query that failed leaves a child that may still write: end it
    // so the readers see the end of their streams.
    process::kill_pid_tree(child->id());
    (void)child->kill();
  }
  reader_deadline.store((Clock::now() + kReaderGrace).time_since_epoch().count());
  out_reader.join();
  err_reader.join();
  if (!ok) return std::nullopt;
  return run;
}

}  // namespace velto::python
