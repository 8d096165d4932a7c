#include "voice/stop_whisper_server.h"

#include <cerrno>
#include <unistd.h>

#include "core/console_line.h"
#include "core/errors.h"
#include "platform/sigpipe.h"

namespace velto::voice {

core::Status ServerInput::write(std::string_view bytes) {
  buffer_.append(bytes);
  if (buffer_.size() >= kBufferSize) return flush();
  return {};
}

core::Status ServerInput::flush() {
  platform::ignore_sigpipe_once();
  size_t done = 0;
  while (done < buffer_.size()) {
    ssize_t n = ::write(pipe_.get(), buffer_.data() + done, buffer_.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      int code = errno;
      buffer_.erase(0, done);
      return std::unexpected(core::os_error(code));
    }
    done += static_cast<size_t>(n);
  }
  buffer_.clear();
  return {};
}

void stop_whisper_server(WhisperServer& record) {
  if (record.stdin_writer) {
    (void)record.stdin_writer->write("{\"action\":\"quit\"}\n");
    (void)record.stdin_writer->flush();
  }
  if (record.child) {
    (void)record.child->kill();  // the quit line is a courtesy; the kill follows at once
    (void)record.child->wait();
  }
  record.child.reset();
  record.stdin_writer.reset();
  record.responses.reset();
  record.ready = false;
  core::say("[Whisper] Server stopped");
}

bool stop_whisper_server_if_running(WhisperSlot& slot) {
  slot.stop_requests.fetch_add(1);
  bool held = false;
  {
    auto record = slot.lock();
    if (record->child) {
      held = true;
      stop_whisper_server(*record);
    }
  }
  slot.stop_requests.fetch_sub(1);
  return held;
}

}  // namespace velto::voice
