#include "files/guarded_open.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <vector>

#include "files/workspace_paths.h"

namespace velto::files {
namespace {

using platform::UniqueFd;

std::unexpected<OpenFailure> os_failure(int error) { return std::unexpected(OpenFailure{std::nullopt, error}); }

std::unexpected<OpenFailure> refused(std::string text) {
  return std::unexpected(OpenFailure{std::move(text), 0});
}

std::unexpected<OpenFailure> escape(const ChatTarget& target) {
  return refused(escape_refusal(target.root, target.path).message);
}

// `path` relative to `root`; both lexically normalised and `path` inside.
std::string relative_inside(const fs::path& root, const fs::path& path) {
  const std::string r = root.string();
  const std::string p = path.string();
  if (p.size() <= r.size()) return ".";
  return p.substr(r.back() == '/' ? r.size() : r.size() + 1);
}

// Opens `relative` below the folder `root_fd` (whose real path is
// `real_root`) without letting any link or ".." leave it: what was opened is
// never outside the folder. Answers the fd, or
// -1 with errno set (EXDEV when the path would leave the folder).
int open_beneath(int root_fd, const std::string& real_root, const std::string& relative, int flags) {
  open_how how{};
  how.flags = static_cast<uint64_t>(flags | O_CLOEXEC);
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
  const long fd = ::syscall(SYS_openat2, root_fd, relative.c_str(), &how, sizeof how);
  if (fd >= 0 || (errno != ENOSYS && errno != EXDEV)) return static_cast<int>(fd);
  // EXDEV also refuses an absolute link that points back inside the folder;
  // like a kernel without openat2, such a path is opened and then judged by
  // where the descriptor really points.
  UniqueFd opened(::openat(root_fd, relative.c_str(), flags | O_CLOEXEC | O_NOCTTY));
  if (!opened) return -1;
  const auto real = descriptor_path(opened.get());
  if (!real || !path_starts_with(fs::path(real_root), fs::path(*real))) {
    errno = EXDEV;
    return -1;
  }
  return opened.release();
}

struct Root {
  UniqueFd fd;
  std::string real;
};

// The working folder as a descriptor. Its name was judged before; when a
// link on the way makes it really lie elsewhere, where it really lies is
// judged again, so a link swapped in since cannot lead out.
std::expected<Root, OpenFailure> open_root(const ChatTarget& target) {
  const fs::path root = normalize_path_lexically(target.root);
  UniqueFd fd(::open(root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!fd) return os_failure(errno);
  auto real = descriptor_path(fd.get());
  if (!real) return os_failure(EIO);
  if (!paths_equal(root, fs::path(*real))) {
    if (auto ok = check_workspace_override(fs::path(*real)); !ok) return refused(ok.error().message);
  }
  return Root{std::move(fd), *real};
}

// Whole-computer branch: the real path of what was opened must stay open.
GuardedFd checked_whole_computer(UniqueFd fd, const ChatTarget& target, const std::string& name) {
  const auto real = descriptor_path(fd.get());
  if (!real) return os_failure(EIO);
  const fs::path opened = name.empty() ? fs::path(*real) : fs::path(*real) / name;
  if (inside_whole_computer_deny_list(opened)) {
    return refused(
        "Not available, even with the whole computer allowed (system or credential directory): " +
        target.path.string());
  }
  return fd;
}

}  // namespace

std::optional<std::string> descriptor_path(int fd) {
  std::error_code ec;
  const fs::path link = fs::read_symlink("/proc/self/fd/" + std::to_string(fd), ec);
  if (ec) return std::nullopt;
  return link.string();
}

GuardedFd open_chat_target(const ChatTarget& target, int flags) {
  if (target.whole_computer) {
    UniqueFd fd(::open(target.path.c_str(), flags | O_CLOEXEC));
    if (!fd) return os_failure(errno);
    return checked_whole_computer(std::move(fd), target, "");
  }
  auto root = open_root(target);
  if (!root) return std::unexpected(root.error());
  const std::string relative = relative_inside(normalize_path_lexically(target.root), target.path);
  UniqueFd fd(open_beneath(root->fd.get(), root->real, relative, flags));
  if (!fd) return errno == EXDEV ? escape(target) : os_failure(errno);
  return fd;
}

GuardedFd open_chat_parent(const ChatTarget& target, bool create) {
  const fs::path parent = target.path.parent_path();
  const std::string name = target.path.filename().string();
  if (target.whole_computer) {
    // From the deepest folder that exists, each missing folder is judged by
    // where it would really be made before mkdirat makes it.
    fs::path existing = parent;
    std::vector<std::string> missing;  // innermost first
    UniqueFd fd;
    for (;;) {
      fd.reset(::open(existing.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
      if (fd) break;
      if (!create || errno != ENOENT || !existing.has_relative_path()) return os_failure(errno);
      missing.push_back(existing.filename().string());
      existing = existing.parent_path();
    }
    for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
      auto checked = checked_whole_computer(std::move(fd), target, *it);
      if (!checked) return checked;
      if (::mkdirat(checked->get(), it->c_str(), 0777) != 0 && errno != EEXIST) return os_failure(errno);
      fd.reset(::openat(checked->get(), it->c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      if (!fd) return os_failure(errno);
    }
    return checked_whole_computer(std::move(fd), target, name);
  }
  const fs::path root_path = normalize_path_lexically(target.root);
  if (!path_starts_with(root_path, parent)) return escape(target);  // the root itself
  auto root = open_root(target);
  if (!root) {
    if (!(create && root.error().os_error == ENOENT)) return std::unexpected(root.error());
    // A new chat's folder: made here, then opened like any other.
    std::error_code ec;
    fs::create_directories(root_path, ec);
    if (ec) return os_failure(ec.value());
    root = open_root(target);
    if (!root) return std::unexpected(root.error());
  }
  const std::string relative = relative_inside(root_path, parent);
  if (relative == ".") {
    UniqueFd copy(::fcntl(root->fd.get(), F_DUPFD_CLOEXEC, 0));
    if (!copy) return os_failure(errno);
    return copy;
  }
  UniqueFd current(::fcntl(root->fd.get(), F_DUPFD_CLOEXEC, 0));
  std::string prefix;
  for (const auto& part : fs::path(relative)) {
    const std::string component = part.string();
    prefix = prefix.empty() ? component : prefix + "/" + component;
    int fd = open_beneath(root->fd.get(), root->real, prefix, O_PATH | O_DIRECTORY);
    if (fd < 0 && errno == ENOENT && create) {
      // mkdirat never follows a link at the name, and `current` was opened
      // beneath the root, so the new folder lands inside it.
      if (::mkdirat(current.get(), component.c_str(), 0777) != 0 && errno != EEXIST) {
        return os_failure(errno);
      }
      fd = open_beneath(root->fd.get(), root->real, prefix, O_PATH | O_DIRECTORY);
    }
    if (fd < 0) return errno == EXDEV ? escape(target) : os_failure(errno);
    current.reset(fd);
  }
  return current;
}

}  // namespace velto::files
