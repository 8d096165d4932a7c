#include "process/stdin_writer.h"

#include <unistd.h>

#include <cerrno>
#include <thread>

#include "platform/sigpipe.h"

namespace velto::process {

void write_stdin_in_background(platform::UniqueFd pipe, std::string text) {
  if (!pipe) return;
  platform::ignore_sigpipe_once();
  std::thread([fd = std::move(pipe), text = std::move(text)] {
    size_t at = 0;
    while (at < text.size()) {
      ssize_t n = ::write(fd.get(), text.data() + at, text.size() - at);
      if (n > 0) {
        at += static_cast<size_t>(n);
      } else if (n < 0 && errno == EINTR) {
        continue;
      } else {
        break;
      }
    }
  }).detach();
}

}  // namespace velto::process
