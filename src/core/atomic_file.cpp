#include "core/atomic_file.h"

#include "core/errors.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <string>
#include <unistd.h>

namespace velto::core {
namespace {

std::unexpected<Error> os_failure(const std::string& what, const std::filesystem::path& path,
                                  int code) {
  return fail_os(what + " " + path.string(), code);
}

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

Status write_all(int fd, std::string_view bytes, const std::filesystem::path& path) {
  size_t written = 0;
  while (written < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
    if (n < 0) {
      if (errno == EINTR) continue;
      return os_failure("could not write", path, errno);
    }
    written += static_cast<size_t>(n);
  }
  return {};
}

// The rest of `in` to `out`: in the kernel where the file systems allow it
// (copy_file_range), else through a buffer.
Status copy_contents(int in, int out, const std::filesystem::path& from, const std::filesystem::path& to) {
  for (;;) {
    ssize_t n = ::copy_file_range(in, nullptr, out, nullptr, size_t{1} << 30, 0);
    if (n > 0) continue;
    if (n == 0) return {};
    if (errno == EINTR) continue;
    if (errno != EXDEV && errno != ENOSYS && errno != EINVAL && errno != EOPNOTSUPP && errno != EBADF) {
      return os_failure("could not copy " + from.string() + " to", to, errno);
    }
    break;
  }
  char buffer[65536];
  for (;;) {
    ssize_t n = ::read(in, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      return os_failure("could not read", from, errno);
    }
    if (n == 0) return {};
    TRY(write_all(out, std::string_view(buffer, static_cast<size_t>(n)), to));
  }
}

// Flushes and closes `fd` (open on `temp_path`) and renames it over `target`.
Status publish(Fd& fd, const std::filesystem::path& temp_path, const std::filesystem::path& target) {
  if (::fsync(fd.get()) != 0) return os_failure("could not flush", temp_path, errno);
  if (::close(fd.release()) != 0) return os_failure("could not close", temp_path, errno);
  if (::rename(temp_path.c_str(), target.c_str()) != 0) {
    return os_failure("could not replace", target, errno);
  }
  auto folder = target.has_parent_path() ? target.parent_path() : std::filesystem::path(".");
  Fd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.get() >= 0) ::fsync(dir.get());  // best effort: the data itself is already safe
  return {};
}

}  // namespace

Status write_file_atomically(const std::filesystem::path& target, std::string_view bytes,
                             const std::filesystem::path& temp_path) {
  Fd fd(::open(temp_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
  if (fd.get() < 0) return os_failure("could not create", temp_path, errno);
  Status done = write_all(fd.get(), bytes, temp_path);
  if (done) done = publish(fd, temp_path, target);
  if (!done) ::unlink(temp_path.c_str());  // a half-written temporary is of no use to anyone
  return done;
}

Status write_file_atomically(const std::filesystem::path& target, std::string_view bytes) {
  auto temp = target;
  temp += ".tmp";
  return write_file_atomically(target, bytes, temp);
}

Status write_file_atomically(const std::filesystem::path& target, std::string_view bytes, mode_t mode) {
  auto temp = target;
  temp += ".tmp";
  ::unlink(temp.c_str());  // a leftover could carry wider access rights
  Fd fd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode));
  if (fd.get() < 0) return os_failure("could not create", temp, errno);
  Status done = ::fchmod(fd.get(), mode) == 0 ? Status{} : os_failure("could not set the access rights of", temp, errno);
  if (done) done = write_all(fd.get(), bytes, temp);
  if (done) done = publish(fd, temp, target);
  if (!done) ::unlink(temp.c_str());
  return done;
}

Status copy_file_atomically(const std::filesystem::path& source, const std::filesystem::path& target,
                            mode_t mode) {
  Fd in(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
  if (in.get() < 0) return os_failure("could not open", source, errno);
  auto temp = target;
  temp += ".tmp";
  ::unlink(temp.c_str());  // a leftover of a cut-short copy; a fresh file gets `mode`
  Fd out(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode));
  if (out.get() < 0) return os_failure("could not create", temp, errno);
  Status done = copy_contents(in.get(), out.get(), source, temp);
  if (done) done = publish(out, temp, target);
  if (!done) ::unlink(temp.c_str());
  return done;
}

Result<std::string> read_whole_file(const std::filesystem::path& path) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) {
    int code = errno;
    if (code == ENOENT || code == ENOTDIR) return fail(ErrorKind::kNotFound, path.string() + " does not exist", code);
    return os_failure("could not open", path, code);
  }
  std::string data;
  char buffer[65536];
  for (;;) {
    ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      return os_failure("could not read", path, errno);
    }
    if (n == 0) break;
    data.append(buffer, static_cast<size_t>(n));
  }
  return data;
}

}  // namespace velto::core
