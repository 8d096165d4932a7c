#include "process/output_pumps.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <pthread.h>
#include <unistd.h>

#include "core/errors.h"
#include "core/text.h"
#include "core/lossy_utf8.h"

namespace velto::core {

bool LineReader::next(std::string& line) {
  line.clear();
  for (;;) {
    if (start_ < end_) {
      const char* begin = buffer_ + start_;
      const void* newline = std::memchr(begin, '\n', end_ - start_);
      size_t take = newline ? static_cast<size_t>(static_cast<const char*>(newline) - begin) + 1
                            : end_ - start_;
      line.append(begin, take);
      start_ += take;
      if (newline) return true;
    }
    if (done_) return !line.empty();
    ssize_t n = ::read(fd_, buffer_, sizeof buffer_);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      done_ = true;
      continue;
    }
    start_ = 0;
    end_ = static_cast<size_t>(n);
  }
}

namespace {

std::string_view strip_line_end(std::string_view line) {
  if (!line.empty() && line.back() == '\n') line.remove_suffix(1);
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return line;
}

std::string_view trim_end(std::string_view text) {
  auto trimmed = trim(text);
  if (trimmed.empty()) return trimmed;
  return text.substr(0, static_cast<size_t>(trimmed.data() - text.data()) + trimmed.size());
}

}  // namespace

// Reads straight into the answer and cuts lines out of it in place, reusing one
// decode buffer: the child's output is copied once, whatever its line count.
std::string collecting_line_pump(int fd, const LineHandler& handler) {
  std::string all;
  if (fd < 0) return all;
  std::string decoded;
  size_t line_start = 0;
  auto deliver_line = [&](size_t line_end) {
    std::string_view raw(all.data() + line_start, line_end - line_start);
    line_start = line_end;
    if (!handler) return;
    decoded.clear();
    process::append_lossy_utf8(decoded, raw);
    size_t kept = trim_end(decoded).size();
    if (kept == 0) return;
    decoded.resize(kept);
    handler(decoded);
  };
  for (;;) {
    size_t old_size = all.size();
    all.resize(old_size + LineReader::kBufferSize);
    ssize_t n = ::read(fd, all.data() + old_size, LineReader::kBufferSize);
    if (n < 0 && errno == EINTR) {
      all.resize(old_size);
      continue;
    }
    all.resize(old_size + static_cast<size_t>(std::max<ssize_t>(n, 0)));
    if (n <= 0) break;
    for (size_t scan = old_size;;) {
      const void* newline = std::memchr(all.data() + scan, '\n', all.size() - scan);
      if (!newline) break;
      scan = static_cast<size_t>(static_cast<const char*>(newline) - all.data()) + 1;
      deliver_line(scan);
    }
  }
  if (line_start < all.size()) deliver_line(all.size());
  return all;
}

void install_log_pump(int fd, SharedGuarded<InstallStatus> status) {
  if (fd < 0) return;
  LineReader reader(fd);
  std::string raw;
  while (reader.next(raw)) {
    std::string decoded = explain_win_errors(process::lossy_utf8(strip_line_end(raw)));
    auto text = trim(decoded);
    if (text.empty()) continue;
    status->lock()->logs.emplace_back(text);
  }
}

void comfy_output_pump(int fd, const LineHandler& handler,
                       std::shared_ptr<std::atomic<int>> finished) {
  if (fd >= 0) {
    LineReader reader(fd);
    std::string raw;
    while (reader.next(raw)) {
      std::string text = process::lossy_utf8(strip_line_end(raw));
      if (trim(text).empty()) continue;
      if (handler) handler(text);
    }
  }
  if (finished) finished->fetch_add(1);
}

void pipe_writer(int fd, std::string bytes) {
  if (fd < 0) return;
  // A child that closed its input must not end this program through SIGPIPE:
  // block it on this thread and swallow the one a failed write raises.
  sigset_t pipe_signal, previous;
  sigemptyset(&pipe_signal);
  sigaddset(&pipe_signal, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe_signal, &previous);
  size_t done = 0;
  bool broken = false;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {  // the child closed its end: nothing more to deliver
      broken = n < 0 && errno == EPIPE;
      break;
    }
    done += static_cast<size_t>(n);
  }
  ::close(fd);
  if (broken) {
    timespec zero{};
    sigtimedwait(&pipe_signal, nullptr, &zero);
  }
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
}

}  // namespace velto::core
