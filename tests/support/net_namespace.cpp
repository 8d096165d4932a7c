#include "support/net_namespace.h"

#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

namespace velto::test {
namespace {

std::string errno_text(const std::string& what) { return what + ": " + std::strerror(errno); }

// Runs `ip` with the arguments; answers the failure, if any.
std::optional<std::string> run_ip(std::vector<std::string> args) {
  args.insert(args.begin(), "ip");
  std::vector<char*> argv;
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  pid_t child = fork();
  if (child < 0) return errno_text("fork");
  if (child == 0) {
    execvp("ip", argv.data());
    _exit(127);
  }
  int status = 0;
  if (waitpid(child, &status, 0) < 0) return errno_text("waitpid");
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::string line;
    for (size_t i = 0; i + 1 < argv.size(); ++i) line += std::string(i ? " " : "") + argv[i];
    return "'" + line + "' failed";
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> enter_private_network(const std::vector<std::string>& addresses,
                                                 const std::vector<HostsLine>& hosts) {
  if (unshare(CLONE_NEWNET | CLONE_NEWNS) != 0) return errno_text("unshare");
  // Mounts made here must not reach the rest of the machine.
  if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return errno_text("mount --make-rprivate /");
  if (auto failed = run_ip({"link", "set", "lo", "up"})) return failed;
  for (const auto& address : addresses) {
    if (auto failed = run_ip({"addr", "add", address + "/32", "dev", "lo"})) return failed;
  }

  char pattern[] = "/tmp/velto-hosts-XXXXXX";
  int fd = mkstemp(pattern);
  if (fd < 0) return errno_text("mkstemp");
  close(fd);
  {
    std::ofstream file(pattern);
    file << "127.0.0.1 localhost\n::1 localhost\n";
    for (const auto& line : hosts) file << line.address << ' ' << line.name << '\n';
  }
  std::filesystem::permissions(pattern, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write |
                                            std::filesystem::perms::group_read | std::filesystem::perms::others_read);
  if (mount(pattern, "/etc/hosts", nullptr, MS_BIND, nullptr) != 0) return errno_text("bind-mounting /etc/hosts");
  unlink(pattern);  // the mount keeps the file alive
  return std::nullopt;
}

}  // namespace velto::test
