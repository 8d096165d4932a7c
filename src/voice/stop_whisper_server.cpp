#include "voice/stop_whisper_server.h"

#include <cerrno>
#include <cstdio>
#include <string_view>
#include <unistd.h>

#include "platform/sigpipe.h"

namespace velto::voice {
namespace {

void write_quit_line(platform::UniqueFd& pipe) {
  if (!pipe) return;
  platform::ignore_sigpipe_once();
  constexpr std::string_view kQuit = "{\"action\":\"quit\"}\n";
  size_t done = 0;
  while (done < kQuit.size()) {
    ssize_t n = ::write(pipe.get(), kQuit.data() + done, kQuit.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  pipe.reset();
}

}  // namespace

void stop_whisper_server(std::optional<WhisperServer>& slot) {
  if (!slot) return;
  platform::UniqueFd input = std::move(slot->stdin_pipe);
  if (!input) input = slot->child.take_stdin();
  write_quit_line(input);
  if (slot->child.has_child()) {
    (void)slot->child.kill();  // the quit line is a courtesy; the kill follows at once
    (void)slot->child.wait();
  }
  slot.reset();
  std::printf("[Whisper] Server stopped\n");
  std::fflush(stdout);
}

}  // namespace velto::voice
