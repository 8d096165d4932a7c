#include "platform/job_watchdog.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace velto::platform {
namespace {

// Room for the groups the helper watches. It lives in the helper's own copy
// of memory; a full table is compacted by dropping groups that are gone.
constexpr size_t kMaxRecords = 1 << 14;
JobRecord g_records[kMaxRecords];

// ---- Everything below until start_job_watchdog runs in the forked helper:
// ---- async-signal-safe calls only (no allocation, no locks, no stdio).

bool group_alive(int32_t group) { return ::kill(-group, 0) == 0 || errno == EPERM; }

// Start ticks of `pid` from /proc/<pid>/stat (field 22), or 0 when unreadable.
uint64_t leader_start_ticks(int32_t pid) {
  char path[40] = "/proc/";
  char digits[16];
  int n = 0;
  uint32_t value = static_cast<uint32_t>(pid);
  do {
    digits[n++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value > 0);
  size_t at = 6;
  while (n > 0) path[at++] = digits[--n];
  const char* leaf = "/stat";
  for (size_t i = 0; leaf[i]; ++i) path[at++] = leaf[i];
  path[at] = '\0';

  int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  char buffer[1024];
  ssize_t got = ::read(fd, buffer, sizeof buffer - 1);
  ::close(fd);
  if (got <= 0) return 0;
  // Skip past the last ')' (the name may hold blanks), then count fields:
  // state is field 3, starttime field 22.
  ssize_t close_paren = -1;
  for (ssize_t i = 0; i < got; ++i) {
    if (buffer[i] == ')') close_paren = i;
  }
  if (close_paren < 0) return 0;
  int field = 2;
  uint64_t ticks = 0;
  bool in_field = false;
  for (ssize_t i = close_paren + 1; i < got; ++i) {
    char c = buffer[i];
    if (c == ' ') {
      in_field = false;
      continue;
    }
    if (!in_field) {
      in_field = true;
      ++field;
    }
    if (field == 22) {
      if (c < '0' || c > '9') break;
      ticks = ticks * 10 + static_cast<uint64_t>(c - '0');
    } else if (field > 22) {
      break;
    }
  }
  return ticks;
}

[[noreturn]] void run_helper(int read_end) {
  size_t count = 0;
  for (;;) {
    JobRecord record;
    size_t have = 0;
    bool closed = false;
    while (have < sizeof record) {
      ssize_t n = ::read(read_end, reinterpret_cast<char*>(&record) + have, sizeof record - have);
      if (n > 0) {
        have += static_cast<size_t>(n);
      } else if (n < 0 && errno == EINTR) {
        continue;
      } else {
        closed = true;
        break;
      }
    }
    if (closed) break;
    if (record.group <= 1) continue;
    if (count == kMaxRecords) {
      size_t kept = 0;
      for (size_t i = 0; i < count; ++i) {
        if (group_alive(g_records[i].group)) g_records[kept++] = g_records[i];
      }
      count = kept;
      if (count == kMaxRecords) continue;  // all alive: the newest is not watched
    }
    g_records[count++] = record;
  }
  for (size_t i = 0; i < count; ++i) {
    const JobRecord& record = g_records[i];
    uint64_t now_ticks = leader_start_ticks(record.group);
    // A leader id now held by another process means the id was reused.
    if (now_ticks != 0 && now_ticks != record.leader_start_ticks) continue;
    ::kill(-record.group, SIGKILL);
  }
  ::_exit(0);
}

}  // namespace

core::Result<UniqueFd> start_job_watchdog() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) {
    return core::fail(core::ErrorKind::kIo, std::strerror(errno), errno);
  }
  UniqueFd read_end(fds[0]);
  UniqueFd write_end(fds[1]);
  pid_t first = ::fork();
  if (first < 0) return core::fail(core::ErrorKind::kIo, std::strerror(errno), errno);
  if (first == 0) {
    // First child: leave our session (terminal signals meant for the program
    // must not end the watchdog), fork the helper and exit at once, so the
    // helper is re-parented and is no descendant of the program.
    ::setsid();
    pid_t helper = ::fork();
    if (helper != 0) ::_exit(helper < 0 ? 1 : 0);
    ::close(write_end.get());
    int keep = read_end.get();
    if (keep != 3) {
      ::dup2(keep, 3);
      keep = 3;
    }
    ::syscall(SYS_close_range, 4U, ~0U, 0U);
    int null_fd = ::open("/dev/null", O_RDWR);
    if (null_fd >= 0) {
      ::dup2(null_fd, 0);
      ::dup2(null_fd, 1);
      ::dup2(null_fd, 2);
      if (null_fd > 3) ::close(null_fd);
    }
    if (::chdir("/") != 0) {
      // Keeping the old folder only keeps it busy; the helper still works.
    }
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    ::sigaction(SIGHUP, &ignore, nullptr);
    ::sigaction(SIGINT, &ignore, nullptr);
    ::sigaction(SIGPIPE, &ignore, nullptr);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    run_helper(keep);
  }
  int status = 0;
  while (::waitpid(first, &status, 0) < 0 && errno == EINTR) {
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    return core::fail(core::ErrorKind::kIo, "the job watchdog could not be started");
  }
  return write_end;
}

bool send_job_record(int write_end, const JobRecord& record) {
  for (;;) {
    ssize_t n = ::write(write_end, &record, sizeof record);
    if (n == static_cast<ssize_t>(sizeof record)) return true;
    if (n < 0 && errno == EINTR) continue;
    return false;
  }
}

}  // namespace velto::platform
