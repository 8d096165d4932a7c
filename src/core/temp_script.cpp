#include "core/temp_script.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>
#include <vector>

#include "core/cause_text.h"

namespace velto::core {

TempScript::TempScript(std::filesystem::path folder, std::filesystem::path file)
    : folder_(std::move(folder)), file_(std::move(file)) {}

TempScript::TempScript(TempScript&& other) noexcept
    : folder_(std::exchange(other.folder_, {})), file_(std::exchange(other.file_, {})) {}

TempScript::~TempScript() {
  if (folder_.empty()) return;
  std::error_code ignored;
  std::filesystem::remove_all(folder_, ignored);
}

namespace {

std::filesystem::path temp_root() {
  const char* dir = std::getenv("TMPDIR");
  return (dir && *dir) ? std::filesystem::path(dir) : std::filesystem::path("/tmp");
}

Status write_all(const std::filesystem::path& path, std::string_view contents) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) {
    int code = errno;
    return fail(ErrorKind::kIo, "could not create " + path.string() + ": " + std::strerror(code),
                code);
  }
  size_t done = 0;
  while (done < contents.size()) {
    ssize_t n = ::write(fd, contents.data() + done, contents.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      int code = errno;
      ::close(fd);
      return fail(ErrorKind::kIo, "could not write " + path.string() + ": " + std::strerror(code),
                  code);
    }
    done += static_cast<size_t>(n);
  }
  if (::close(fd) != 0) {
    int code = errno;
    return fail(ErrorKind::kIo, "could not write " + path.string() + ": " + std::strerror(code),
                code);
  }
  return {};
}

}  // namespace

Result<TempScript> write_temp_script(std::string_view prefix, std::string_view file_name,
                                     std::string_view contents) {
  std::string pattern = (temp_root() / (std::string(prefix) + "XXXXXX")).string();
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  if (::mkdtemp(buffer.data()) == nullptr) {
    int code = errno;
    auto cause = Error::make(ErrorKind::kIo,
                             "could not create a folder in " + temp_root().string() + ": " +
                                 std::strerror(code),
                             code);
    return fail(ErrorKind::kIo, "Create temp dir: " + cause_text(cause), code);
  }
  std::filesystem::path folder(buffer.data());
  TempScript script(folder, folder / std::string(file_name));
  if (auto written = write_all(script.file(), contents); !written) {
    return fail(ErrorKind::kIo, "Write temp file: " + cause_text(written.error()),
                written.error().os_code);
  }
  return script;
}

}  // namespace velto::core
