#include "process/installer_line_pump.h"

#include <cerrno>
#include <unistd.h>

#include "core/errors.h"
#include "core/lossy_utf8.h"

namespace velto::process {
namespace {

constexpr size_t kReadChunk = 8192;

std::string_view trim_end(std::string_view text) {
  size_t end = text.find_last_not_of(" \t\r\n\v\f");
  return end == std::string_view::npos ? std::string_view{} : text.substr(0, end + 1);
}

}  // namespace

void InstallerLineSplitter::feed(std::string_view bytes, TimePoint now) {
  for (char c : bytes) {
    if (c == '\n') {
      line_feed(now);
    } else if (c == '\r') {
      carriage_return(now);
    } else if (current_.size() < kMaxLineBytes) {
      current_.push_back(c);
    }
  }
}

void InstallerLineSplitter::carriage_return(TimePoint now) {
  std::string text(trim_end(current_));
  current_.clear();
  if (text.empty()) return;
  if (!last_progress_ || now - *last_progress_ >= kProgressInterval) {
    // Newer progress supersedes whatever was still waiting.
    pending_.reset();
    last_progress_ = now;
    forward_(text);
  } else {
    pending_ = std::move(text);
  }
}

void InstallerLineSplitter::line_feed(TimePoint now) {
  if (!current_.empty()) {
    pending_.reset();
    forward_(current_);
    current_.clear();
  } else if (pending_) {
    std::string text = std::move(*pending_);
    pending_.reset();
    last_progress_ = now;
    forward_(text);
  }
}

void InstallerLineSplitter::finish() {
  if (pending_) {
    std::string text = std::move(*pending_);
    pending_.reset();
    forward_(text);
  }
  if (!current_.empty()) {
    forward_(current_);
    current_.clear();
  }
}

void installer_line_pump(int fd, core::InstallSlot slot, InstallerClock clock) {
  if (fd < 0) return;
  InstallerLineSplitter splitter([&slot](std::string_view line) {
    core::install_log(*slot.status, core::explain_win_errors(lossy_utf8(line)));
  });
  char buffer[kReadChunk];
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    splitter.feed(std::string_view(buffer, static_cast<size_t>(n)), clock());
  }
  splitter.finish();
}

}  // namespace velto::process
