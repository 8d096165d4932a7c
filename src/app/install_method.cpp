/*
 * Works out how the running program was installed from an environment variable, a trial file and
 * queries to package tools. A failure on the way becomes an empty path, false or "unknown", so
 * callers get a filled struct and no error.
 */
#include "app/install_method.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "app/probe_child.h"

namespace velto::app {
using namespace velto::core;
namespace {

namespace fs = std::filesystem;

std::optional<std::string> appimage_path() {
  const char* value = std::getenv("APPIMAGE");
  if (value == nullptr || *value == '\0') return std::nullopt;
  return std::string(value);
}

bool owned_by(const char* tool, const char* flag, const fs::path& program) {
  // Exit status 0 within ten seconds counts as ownership, even with empty output; what the tool
  // prints is not read.
  if (!find_in_path(tool)) return false;
  return run_probe_child({tool, {flag, program.string()}, {}}, std::chrono::seconds(10))
      .has_value();
}

}  // namespace

std::string package_owner_kind(const fs::path& program) {
  // The first tool that claims the file wins. The waits add up: three tools that hang cost about
  // thirty seconds.
  if (owned_by("dpkg-query", "-S", program)) return "deb";
  if (owned_by("rpm", "-qf", program)) return "rpm";
  if (owned_by("pacman", "-Qo", program)) return "pacman";
  return "unknown";
}

bool folder_accepts_new_file(const fs::path& folder) {
  const fs::path probe = folder / (".kh-update-write-probe-" + std::to_string(::getpid()));
  // O_EXCL makes an existing name fail with EEXIST, which leads to the single retry below.
  const int flags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
  int fd = ::open(probe.c_str(), flags, 0600);
  if (fd < 0 && errno == EEXIST) {
    // A leftover entry (perhaps a planted link): remove the entry itself, once.
    ::unlink(probe.c_str());
    fd = ::open(probe.c_str(), flags, 0600);
  }
  if (fd < 0) return false;
  ::close(fd);
  ::unlink(probe.c_str());
  return true;
}

InstallMethod probe_install_method_for(const fs::path& program) {
  InstallMethod method;
  const auto appimage = appimage_path();
  method.exe_path = appimage ? *appimage : program.string();
  const fs::path exe(method.exe_path);
  // A bare file name such as "app" has no parent path, so writable stays false and the current
  // folder is not tested.
  if (!method.exe_path.empty() && !exe.parent_path().empty()) {
    method.writable = folder_accepts_new_file(exe.parent_path());
  }
  if (appimage) {
    method.kind = "appimage";
  } else if (method.exe_path.empty()) {
    method.kind = "unknown";
  } else {
    method.kind = package_owner_kind(exe);
  }
  return method;
}

InstallMethod probe_install_method() {
  std::error_code ec;
  fs::path self = fs::read_symlink("/proc/self/exe", ec);
  return probe_install_method_for(ec ? fs::path() : self);
}

nlohmann::json install_method_json(const InstallMethod& method) {
  return {{"kind", method.kind}, {"exe_path", method.exe_path}, {"writable", method.writable}};
}

}  // namespace velto::app
