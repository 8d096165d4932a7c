/*
 * Makes a folder unwritable by a means that suits the current user, and undoes it on destruction.
 */
#include "support/read_only_folder.h"

#include <fstream>
#include <sys/mount.h>
#include <unistd.h>

namespace velto::test {
namespace fs = std::filesystem;

namespace {

void write_file(const fs::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
}

}  // namespace

bool running_as_root() { return ::geteuid() == 0; }

ReadOnlyFolder::ReadOnlyFolder(const fs::path& dir, const std::string& file, const std::string& content)
    : dir_(dir) {
  fs::create_directories(dir);
  if (running_as_root()) {
    // A failed mount leaves both flags false, so ok() reports it and the destructor resets
    // permissions instead of unmounting.
    if (::mount("none", dir.c_str(), "tmpfs", 0, "size=1m") != 0) return;
    mounted_ = true;
    // The file has to exist before the remount, which stops this process's writes too.
    write_file(dir / file, content);
    ok_ = ::mount(nullptr, dir.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) == 0;
  } else {
    write_file(dir / file, content);
    fs::permissions(dir, fs::perms::owner_read | fs::perms::owner_exec);
    ok_ = true;
  }
}

ReadOnlyFolder::~ReadOnlyFolder() {
  // The lazy unmount succeeds even while a file inside is still open.
  if (mounted_) ::umount2(dir_.c_str(), MNT_DETACH);
  else fs::permissions(dir_, fs::perms::owner_all);
}

}  // namespace velto::test
