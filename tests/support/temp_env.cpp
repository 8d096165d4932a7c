/*
 * Makes temporary folders and points the process environment at them for one test. Variable
 * changes go through set(), which notes the value found before the first change; the destructor
 * puts the noted values back and then deletes the folder. Folders shared by a whole program sit in
 * one static list that is emptied at exit. The environment belongs to the process, so fixtures
 * whose lives overlap must end in reverse order.
 */
#include "support/temp_env.h"

#include <cstdlib>
#include <mutex>
#include <stdexcept>
#include <system_error>
#include <unistd.h>
#include <vector>

namespace velto::test {

std::filesystem::path make_temp_dir(const std::string& prefix) {
  // mkdtemp replaces the X's in place, so the same string then holds the folder's real name.
  std::string pattern = (std::filesystem::temp_directory_path() / (prefix + "-XXXXXX")).string();
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  return pattern;
}

namespace {

// Removes the program's shared folders at exit; a forked child that exits
// (a death test) leaves them to the parent that made them.
class ProgramFolders {
 public:
  ~ProgramFolders() {
    if (::getpid() != owner_) return;
    std::error_code ignored;
    for (const auto& folder : folders_) std::filesystem::remove_all(folder, ignored);
  }
  void add(const std::filesystem::path& folder) {
    std::lock_guard lock(mutex_);
    folders_.push_back(folder);
  }

 private:
  pid_t owner_ = ::getpid();
  std::mutex mutex_;
  std::vector<std::filesystem::path> folders_;
};

}  // namespace

std::filesystem::path make_program_temp_dir(const std::string& prefix) {
  // Built on the first call, which also fixes the owning process.
  static ProgramFolders folders;
  std::filesystem::path folder = make_temp_dir(prefix);
  folders.add(folder);
  return folder;
}

TempEnv::TempEnv() : root_(make_temp_dir("velto-test")) {
  for (const char* sub : {"home", "data", "config", "cache", "runtime"}) {
    std::filesystem::create_directories(root_ / sub);
  }
  // The runtime folder has to be the owner's alone (0700), whatever the umask gave it.
  std::filesystem::permissions(root_ / "runtime", std::filesystem::perms::owner_all);
  set("HOME", (root_ / "home").string());
  set("XDG_DATA_HOME", (root_ / "data").string());
  set("XDG_CONFIG_HOME", (root_ / "config").string());
  set("XDG_CACHE_HOME", (root_ / "cache").string());
  set("XDG_RUNTIME_DIR", (root_ / "runtime").string());
  set("APPDATA", std::nullopt);
}

void TempEnv::set(const std::string& name, const std::optional<std::string>& value) {
  // Only the first change is noted: after set("A", "1") and set("A", "2") the value from before
  // both comes back. A variable that did not exist is noted as nullopt and unset again.
  if (!saved_.contains(name)) {
    const char* old = std::getenv(name.c_str());
    saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
  }
  if (value) {
    ::setenv(name.c_str(), value->c_str(), 1);
  } else {
    ::unsetenv(name.c_str());
  }
}

TempEnv::~TempEnv() {
  for (const auto& [name, value] : saved_) {
    if (value) {
      ::setenv(name.c_str(), value->c_str(), 1);
    } else {
      ::unsetenv(name.c_str());
    }
  }
  std::error_code ec;
  // A destructor must not throw, so errors go to ec and are dropped.
  std::filesystem::permissions(root_, std::filesystem::perms::owner_all,
                               std::filesystem::perm_options::add, ec);
  std::filesystem::remove_all(root_, ec);
}

}  // namespace velto::test
