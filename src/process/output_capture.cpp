#include "process/output_capture.h"

#include <unistd.h>

#include <cerrno>
#include <thread>

#include "core/lossy_utf8.h"

namespace velto::process {

void OutputCapture::add(std::string_view chunk) {
  std::lock_guard hold(mutex);
  total += chunk.size();
  if (kept.size() < kCaptureLimit) {
    kept.append(chunk.substr(0, kCaptureLimit - kept.size()));
  }
}

CaptureReader finished_capture() {
  return CaptureReader{std::make_shared<OutputCapture>(), std::make_shared<std::atomic<bool>>(true)};
}

CaptureReader spawn_output_reader(platform::UniqueFd pipe) {
  if (!pipe) return finished_capture();
  CaptureReader reader{std::make_shared<OutputCapture>(),
                       std::make_shared<std::atomic<bool>>(false)};
  std::thread([fd = std::move(pipe), capture = reader.capture, done = reader.done] {
    char chunk[8192];
    for (;;) {
      ssize_t n = ::read(fd.get(), chunk, sizeof chunk);
      if (n > 0) {
        capture->add(std::string_view(chunk, static_cast<size_t>(n)));
      } else if (n < 0 && errno == EINTR) {
        continue;
      } else {
        break;
      }
    }
    done->store(true);
  }).detach();
  return reader;
}

namespace {

// Index just past the (valid UTF-8) character that starts at `i`.
size_t next_char(std::string_view text, size_t i) {
  ++i;
  while (i < text.size() && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) ++i;
  return i;
}

}  // namespace

std::string strip_escape_sequences(std::string_view text) {
  if (text.find('\x1b') == std::string_view::npos) return std::string(text);
  std::string out;
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    if (text[i] != '\x1b') {
      size_t end = next_char(text, i);
      out.append(text.substr(i, end - i));
      i = end;
      continue;
    }
    if (i + 1 >= text.size()) break;  // a trailing ESC is dropped
    char next = text[i + 1];
    if (next == '[') {
      // Control sequence: up to and including a final character in '@'..'~'.
      i += 2;
      while (i < text.size()) {
        unsigned char b = static_cast<unsigned char>(text[i]);
        i = next_char(text, i);
        if (b >= 0x40 && b <= 0x7E) break;
      }
    } else if (next == ']') {
      // Operating-system command: up to and including BEL. ESC "\" ends it
      // too; an ESC before anything else ends it, is dropped, and the
      // character after it is handled afresh.
      i += 2;
      while (i < text.size()) {
        char b = text[i];
        if (b == '\x07') {
          ++i;
          break;
        }
        if (b == '\x1b') {
          i += (i + 1 < text.size() && text[i + 1] == '\\') ? 2 : 1;
          break;
        }
        i = next_char(text, i);
      }
    } else {
      // Any other ESC goes with the one character after it.
      i = next_char(text, i + 1);
    }
  }
  return out;
}

std::string take_child_output(OutputCapture& capture) {
  std::lock_guard hold(capture.mutex);
  std::string text = strip_escape_sequences(lossy_utf8(capture.kept));
  if (capture.total > capture.kept.size()) {
    text += "\n[output truncated: " + std::to_string(capture.kept.size()) + " of " +
            std::to_string(capture.total) + " bytes shown]";
  }
  return text;
}

void wait_flag_until(const DoneFlag& a, const DoneFlag& b, std::chrono::nanoseconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (a->load() && b->load()) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

}  // namespace velto::process
