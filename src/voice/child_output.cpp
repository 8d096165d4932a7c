#include "voice/child_output.h"

#include <cerrno>
#include <thread>
#include <unistd.h>

namespace velto::voice {
namespace {

std::string read_all(platform::UniqueFd fd) {
  std::string out;
  if (!fd) return out;
  char buffer[8192];
  for (;;) {
    ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    out.append(buffer, static_cast<size_t>(n));
  }
  return out;
}

}  // namespace

core::Result<ChildOutput> collect_child_output(process::ChildHandle& child) {
  ChildOutput output;
  std::thread err_reader([&output, fd = child.take_stderr()]() mutable { output.err = read_all(std::move(fd)); });
  output.out = read_all(child.take_stdout());
  err_reader.join();
  output.status = TRY(child.wait());
  return output;
}

}  // namespace velto::voice
