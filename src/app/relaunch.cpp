#include "app/relaunch.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <fstream>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include "core/errors.h"

extern char** environ;

namespace velto::app {
using namespace velto::core;
namespace {

// Async-signal-safe: true while /proc/<pid>/stat exists and is not a zombie.
bool still_running(const char* stat_path) {
  int fd = ::open(stat_path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char buffer[512];
  ssize_t n = ::read(fd, buffer, sizeof buffer - 1);
  ::close(fd);
  if (n <= 0) return false;
  // The state follows the last ')' of the command name.
  ssize_t close_paren = -1;
  for (ssize_t i = 0; i < n; ++i) {
    if (buffer[i] == ')') close_paren = i;
  }
  if (close_paren < 0 || close_paren + 2 >= n) return false;
  char state = buffer[close_paren + 2];
  return state != 'Z' && state != 'X';
}

std::vector<std::string> split_nul(const std::string& data) {
  std::vector<std::string> parts;
  size_t start = 0;
  while (start < data.size()) {
    size_t end = data.find('\0', start);
    if (end == std::string::npos) end = data.size();
    parts.push_back(data.substr(start, end - start));
    start = end + 1;
  }
  return parts;
}

}  // namespace

Status relaunch_after_exit(const std::filesystem::path& path, const std::vector<std::string>& args,
                           const std::vector<std::string>& env) {
  // Everything the relauncher needs is prepared before fork: after it only
  // async-signal-safe calls are allowed.
  std::string program = path.string();
  std::vector<char*> argv;
  argv.push_back(program.data());
  std::vector<std::string> arg_copy = args;
  for (auto& arg : arg_copy) argv.push_back(arg.data());
  argv.push_back(nullptr);
  std::vector<std::string> env_copy = env;
  std::vector<char*> envp;
  for (auto& entry : env_copy) envp.push_back(entry.data());
  envp.push_back(nullptr);
  std::string stat_path = "/proc/" + std::to_string(::getpid()) + "/stat";

  pid_t middle = ::fork();
  if (middle < 0) return fail_os("could not start the relauncher", errno);
  if (middle == 0) {
    ::setsid();
    pid_t relauncher = ::fork();
    if (relauncher != 0) ::_exit(relauncher < 0 ? 1 : 0);
    ::syscall(SYS_close_range, 3U, ~0U, 0U);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    for (int i = 0; i < 200 && still_running(stat_path.c_str()); ++i) {
      timespec tenth{0, 100'000'000};
      ::nanosleep(&tenth, nullptr);
    }
    ::execve(argv[0], argv.data(), envp.data());
    ::_exit(127);
  }
  int status = 0;
  while (::waitpid(middle, &status, 0) < 0 && errno == EINTR) {
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    return fail(ErrorKind::kIo, "could not start the relauncher");
  }
  return {};
}

Status relaunch_self_after_exit() {
  std::ifstream cmdline("/proc/self/cmdline", std::ios::binary);
  std::string data((std::istreambuf_iterator<char>(cmdline)), std::istreambuf_iterator<char>());
  auto args = split_nul(data);
  if (!args.empty()) args.erase(args.begin());
  std::vector<std::string> env;
  for (char** entry = environ; entry && *entry; ++entry) env.emplace_back(*entry);
  std::error_code ec;
  auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return std::unexpected(os_failure("could not find this program", ec));
  return relaunch_after_exit(self, args, env);
}

}  // namespace velto::app
