#include "core/crash_hook.h"

#include <array>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <fcntl.h>
#include <filesystem>
#include <pthread.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "core/atomic_file.h"
#include "core/paths.h"
#include "core/result.h"
#include "core/text.h"
#include "core/version.h"

namespace velto::core {
namespace {

constexpr int kFatalSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};

// Filled at installation, read by the signal handler.
char g_process_name[17] = {};
char g_signal_log_path[4096] = {};
std::terminate_handler g_previous_terminate = nullptr;
// Set once this thread has written a record, so the abort that follows a
// recorded failure does not write a second one.
thread_local volatile sig_atomic_t t_recorded = 0;

bool is_main_thread() { return ::syscall(SYS_gettid) == ::getpid(); }

void read_process_name() {
  int fd = ::open("/proc/self/comm", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return;
  ssize_t n = ::read(fd, g_process_name, sizeof g_process_name - 1);
  ::close(fd);
  if (n <= 0) return;
  g_process_name[n] = '\0';
  if (g_process_name[n - 1] == '\n') g_process_name[n - 1] = '\0';
}

// The name the record shows for a thread whose kernel name is `name`. A
// thread that still carries the process's own name (as threads inherit it)
// has no name of its own.
const char* thread_field(const char* name) {
  bool unnamed = name[0] == '\0' || std::strcmp(name, g_process_name) == 0;
  if (!unnamed) return name;
  return is_main_thread() ? "main" : "unnamed";
}

std::string current_thread_field() {
  if (g_process_name[0] == '\0') read_process_name();
  char name[17] = {};
  if (::pthread_getname_np(::pthread_self(), name, sizeof name) != 0) name[0] = '\0';
  return thread_field(name);
}

std::string time_field() {
  auto seconds = std::chrono::duration_cast<std::chrono::seconds>(
                     std::chrono::system_clock::now().time_since_epoch())
                     .count();
  return seconds < 0 ? "unix=unknown" : "unix=" + std::to_string(seconds);
}

void write_all(int fd, const char* data, size_t size) {
  while (size > 0) {
    ssize_t n = ::write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    data += n;
    size -= static_cast<size_t>(n);
  }
}

// Keeps a valid UTF-8 file over the cap to the whole lines of its tail.
void cap_crash_log(const std::filesystem::path& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0 || static_cast<size_t>(info.st_size) <= kCrashLogCap) return;
  auto text = read_whole_file(path);
  if (!text || !is_valid_utf8(*text)) return;
  std::string kept;
  if (text->size() > kCrashLogCap) {
    size_t cut = text->find('\n', text->size() - kCrashLogKeep);
    if (cut != std::string::npos) kept = text->substr(cut + 1);
  } else {
    return;  // shrank meanwhile
  }
  auto temp = path;
  temp += "." + std::to_string(::syscall(SYS_gettid)) + ".tmp";
  if (!write_file_atomically(path, kept, temp)) {
    std::error_code ec;
    std::filesystem::remove(temp, ec);
  }
}

void write_record(const std::string& record) {
  t_recorded = 1;
  try {
    auto folder = app_data_dir();
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    auto path = folder / "crash.log";
    cap_crash_log(path);
    int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd >= 0) {
      ssize_t ignored = ::write(fd, record.data(), record.size());  // one append, never torn
      (void)ignored;
      ::close(fd);
    }
  } catch (...) {
    // Nothing more can be done while the program goes down.
  }
  write_all(STDERR_FILENO, record.data(), record.size());
}

std::string format_record(std::string_view thread, std::string_view location,
                          std::string_view payload) {
  return crash_field(time_field()) + " FATAL version=" + kVersion +
         " thread=" + crash_field(thread) + " at=" + crash_field(location) +
         " panic: " + crash_field(payload) + "\n";
}

void on_terminate() {
  std::string payload = "panic payload is not a string";
  if (auto current = std::current_exception()) {
    try {
      std::rethrow_exception(current);
    } catch (const std::exception& e) {
      payload = e.what();
    } catch (...) {
    }
  }
  record_crash(payload, std::nullopt);
  if (g_previous_terminate != nullptr) g_previous_terminate();
  std::abort();
}

// --- signal path: async-signal-safe calls only ---

struct SignalText {
  int number;
  const char* text;
};
constexpr SignalText kSignalTexts[] = {
    {SIGSEGV, "fatal signal SIGSEGV (segmentation fault)"},
    {SIGBUS, "fatal signal SIGBUS (bus error)"},
    {SIGFPE, "fatal signal SIGFPE (arithmetic error)"},
    {SIGILL, "fatal signal SIGILL (illegal instruction)"},
    {SIGABRT, "fatal signal SIGABRT (aborted)"},
};

struct Buffer {
  char data[1024];
  size_t size = 0;
  void add(const char* text) {
    while (*text != '\0' && size < sizeof data - 1) data[size++] = *text++;
  }
  void add_number(long long value) {
    char digits[24];
    int n = 0;
    do {
      digits[n++] = static_cast<char>('0' + value % 10);
      value /= 10;
    } while (value > 0 && n < 24);
    while (n > 0 && size < sizeof data - 1) data[size++] = digits[--n];
  }
};

void make_folders_for(const char* path) {
  char prefix[sizeof g_signal_log_path];
  for (size_t i = 1; path[i] != '\0' && i < sizeof prefix; ++i) {
    if (path[i] != '/') continue;
    std::memcpy(prefix, path, i);
    prefix[i] = '\0';
    ::mkdir(prefix, 0755);
  }
}

void on_fatal_signal(int number) {
  int saved_errno = errno;
  if (!t_recorded) {
    t_recorded = 1;
    Buffer record;
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    if (now.tv_sec < 0) {
      record.add("unix=unknown");
    } else {
      record.add("unix=");
      record.add_number(now.tv_sec);
    }
    record.add(" FATAL version=");
    record.add(kVersion);
    record.add(" thread=");
    char name[17] = {};
    if (::prctl(PR_GET_NAME, name, 0, 0, 0) != 0) name[0] = '\0';
    record.add(thread_field(name));
    record.add(" at=unknown panic: ");
    const char* text = "fatal signal";
    for (const auto& entry : kSignalTexts) {
      if (entry.number == number) text = entry.text;
    }
    record.add(text);
    record.data[record.size++] = '\n';
    if (g_signal_log_path[0] != '\0') {
      make_folders_for(g_signal_log_path);
      int fd = ::open(g_signal_log_path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
      if (fd >= 0) {
        ssize_t ignored = ::write(fd, record.data, record.size);
        (void)ignored;
        ::close(fd);
      }
    }
    write_all(STDERR_FILENO, record.data, record.size);
  }
  // The default action, raised again now that the handler is gone.
  ::signal(number, SIG_DFL);
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, number);
  ::pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
  ::raise(number);
  errno = saved_errno;
}

alignas(16) char g_alternate_stack[64 * 1024];

}  // namespace

std::string crash_field(std::string_view text) { return collapse_white_space(text); }

void record_crash(std::string_view message, std::optional<std::string> location) {
  std::string record;
  try {
    record = format_record(current_thread_field(), location ? *location : "unknown", message);
  } catch (...) {
    return;
  }
  write_record(record);
}

[[noreturn]] void fatal_invariant(std::string_view message, std::source_location where) {
  record_crash(message, std::string(where.file_name()) + ":" + std::to_string(where.line()) + ":" +
                            std::to_string(where.column()));
  std::abort();
}

[[noreturn]] void broken_invariant(const char* expression, const std::string& message,
                                   const char* file, int line) {
  record_crash(std::string(expression) + " failed: " + message,
               std::string(file) + ":" + std::to_string(line) + ":0");
  std::abort();
}

void install_crash_hook() {
  read_process_name();
  try {
    std::string path = (app_data_dir() / "crash.log").string();
    if (path.size() < sizeof g_signal_log_path) {
      std::memcpy(g_signal_log_path, path.c_str(), path.size() + 1);
    }
  } catch (...) {
  }
  g_previous_terminate = std::set_terminate(&on_terminate);

  // Room for the handler even when the main thread's stack has overflowed.
  stack_t alternate{};
  alternate.ss_sp = g_alternate_stack;
  alternate.ss_size = sizeof g_alternate_stack;
  ::sigaltstack(&alternate, nullptr);
  struct sigaction action {};
  action.sa_handler = &on_fatal_signal;
  action.sa_flags = SA_ONSTACK;
  sigemptyset(&action.sa_mask);
  for (int number : kFatalSignals) ::sigaction(number, &action, nullptr);
}

}  // namespace velto::core
