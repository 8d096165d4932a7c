#include "core/atomic_file.h"

#include "core/errors.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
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

}  // namespace

Status write_file_atomically(const std::filesystem::path& target, std::string_view bytes,
                             const std::filesystem::path& temp_path) {
  Fd fd(::open(temp_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
  if (fd.get() < 0) return os_failure("could not create", temp_path, errno);
  size_t written = 0;
  while (written < bytes.size()) {
    ssize_t n = ::write(fd.get(), bytes.data() + written, bytes.size() - written);
    if (n < 0) {
      if (errno == EINTR) continue;
      return os_failure("could not write", temp_path, errno);
    }
    written += static_cast<size_t>(n);
  }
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

Status write_file_atomically(const std::filesystem::path& target, std::string_view bytes) {
  auto temp = target;
  temp += ".tmp";
  return write_file_atomically(target, bytes, temp);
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
