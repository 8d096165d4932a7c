/*
 * Moves a file or folder to the trash by renaming it, and never copies. trash_folder_for picks a
 * trash on the item's own device, since rename cannot cross file systems, and ensure_trash creates
 * its "files" and "info" folders. move_to_trash then claims a free name by creating the info file,
 * which records the old path and the time, and only afterwards moves the item. When a later step
 * fails, the info file is removed again.
 */
#include "platform/trash.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <optional>

#include "core/errors.h"
#include "platform/unique_fd.h"

namespace velto::platform {
namespace {

namespace fs = std::filesystem;

fs::path home_trash() {
  const char* data = std::getenv("XDG_DATA_HOME");
  // A relative XDG_DATA_HOME is passed over, so the trash never depends on the working folder.
  if (data != nullptr && *data == '/') return fs::path(data) / "Trash";
  const char* home = std::getenv("HOME");
  return fs::path(home != nullptr ? home : "/") / ".local" / "share" / "Trash";
}

// The device of `path`, or of its nearest existing parent.
std::optional<dev_t> device_of(fs::path path) {
  for (;;) {
    struct stat info {};
    // lstat gives the device a link itself lies on, which is what counts for renaming the link.
    if (::lstat(path.c_str(), &info) == 0) return info.st_dev;
    if (!path.has_relative_path()) return std::nullopt;
    path = path.parent_path();
  }
}

// The top folder of the file system `path` lies on: the highest ancestor on
// the same device.
fs::path top_folder(const fs::path& path, dev_t device) {
  fs::path top = path;
  while (top.has_relative_path()) {
    fs::path parent = top.parent_path();
    struct stat info {};
    // For /mnt/usb/a/b with a drive mounted at /mnt/usb, the climb passes a and usb and stops
    // there, because /mnt is on another device.
    if (::stat(parent.c_str(), &info) != 0 || info.st_dev != device) break;
    top = parent;
  }
  return top;
}

core::Status make_folder(const fs::path& path, mode_t mode) {
  // An existing entry counts as success, so repeated or simultaneous calls do not fail.
  if (::mkdir(path.c_str(), mode) == 0 || errno == EEXIST) return {};
  return core::fail_os("Velto AI could not create the trash folder " + path.string(), errno);
}

core::Status ensure_trash(const fs::path& trash) {
  std::error_code ec;
  // The error is ignored because make_folder reports the failure when the parent is still missing.
  fs::create_directories(trash.parent_path(), ec);
  if (auto made = make_folder(trash, 0700); !made) return made;
  if (auto made = make_folder(trash / "files", 0700); !made) return made;
  return make_folder(trash / "info", 0700);
}

std::string percent_encode(const std::string& path) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  // Unsigned bytes keep the shift below in the range 0 to 15. A space, 0x20, becomes %20, and a
  // two-byte UTF-8 letter becomes two such groups; slashes stay as they are.
  for (unsigned char c : path) {
    bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '/' ||
                 c == '-' || c == '_' || c == '.' || c == '~';
    if (plain) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

std::string local_time_now() {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  ::localtime_r(&now, &local);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &local);
  return text;
}

}  // namespace

core::Result<fs::path> trash_folder_for(const fs::path& path) {
  const fs::path home = home_trash();
  auto item_device = device_of(path);
  if (!item_device) return core::fail_os("Velto AI could not look at " + path.string(), ENOENT);
  auto home_device = device_of(home);
  // The home trash is used whenever a rename can reach it; the trash at the top of the item's file
  // system is for other devices.
  if (home_device && *home_device == *item_device) return home;

  const fs::path top = top_folder(path, *item_device);
  const std::string uid = std::to_string(::getuid());
  struct stat shared {};
  const fs::path shared_trash = top / ".Trash";
  // A shared .Trash is accepted only as a real folder with the sticky bit, which stops users from
  // removing each other's entries. Otherwise a folder named after the user id is used.
  if (::lstat(shared_trash.c_str(), &shared) == 0 && S_ISDIR(shared.st_mode) && (shared.st_mode & S_ISVTX) != 0) {
    return shared_trash / uid;
  }
  return top / (".Trash-" + uid);
}

core::Status move_to_trash(const fs::path& given) {
  const fs::path path = fs::absolute(given).lexically_normal();
  struct stat item {};
  // lstat makes a link count as the item itself, so a link with a missing target can be trashed
  // too.
  if (::lstat(path.c_str(), &item) != 0) return core::fail_os("Velto AI could not look at " + path.string(), errno);
  auto trash = trash_folder_for(path);
  if (!trash) return std::unexpected(trash.error());
  if (auto made = ensure_trash(*trash); !made) return made;

  const std::string base = path.filename().empty() ? std::string("entry") : path.filename().string();
  const std::string info_text = "[Trash Info]\nPath=" + percent_encode(path.string()) +
                                "\nDeletionDate=" + local_time_now() + "\n";
  for (int attempt = 1; attempt < 10000; ++attempt) {
    // For note.txt the names tried are note.txt, note.txt.2, note.txt.3 and so on, up to 9999
    // tries.
    const std::string name = attempt == 1 ? base : base + "." + std::to_string(attempt);
    const fs::path info = *trash / "info" / (name + ".trashinfo");
    // O_EXCL makes creating the info file the claim on the name: of two programs trashing the same
    // name at once, one gets EEXIST and moves on to the next.
    UniqueFd fd(::open(info.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!fd) {
      if (errno == EEXIST) continue;
      return core::fail_os("Velto AI could not write " + info.string(), errno);
    }
    if (::write(fd.get(), info_text.data(), info_text.size()) != static_cast<ssize_t>(info_text.size())) {
      int code = errno != 0 ? errno : EIO;
      ::unlink(info.c_str());
      return core::fail_os("Velto AI could not write " + info.string(), code);
    }
    const fs::path target = *trash / "files" / name;
    struct stat taken {};
    // rename would silently replace a file already there, so a taken name is given up along with
    // its new info file.
    if (::lstat(target.c_str(), &taken) == 0) {  // an entry without its info file
      ::unlink(info.c_str());
      continue;
    }
    if (::rename(path.c_str(), target.c_str()) != 0) {
      // The code is saved first because unlink may change errno.
      int code = errno;
      ::unlink(info.c_str());
      return core::fail_os("Velto AI could not move " + path.string() + " to the trash", code);
    }
    return {};
  }
  return core::fail_os("Velto AI could not find a free name in the trash for " + path.string(), EEXIST);
}

}  // namespace velto::platform
