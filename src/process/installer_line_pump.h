// installer_line_pump: forwards one output pipe of an installer child into the
// log of its install slot while the child runs.
//
// The pipe is read in chunks of at most 8192 bytes until the end of the
// stream or a read error, and cut into lines at line feeds; a line keeps at
// most its first 16384 bytes. Text ended by a carriage return is progress
// output: it is forwarded at once only when at least 5 seconds have passed
// since progress text was last forwarded; otherwise it waits as the pending
// text (replacing an older one) until a line feed ends an empty line. A line
// feed after a non-empty line forwards that line and drops the pending text.
// Progress text loses its trailing white space and is ignored when nothing is
// left. At the end of the stream the pending text, then an unfinished last
// line, are forwarded. Every forwarded line is decoded as UTF-8 with U+FFFD
// for bad bytes, has its "[WinError N]" markers explained, and goes to
// install_log. The pump does not close the fd.
//
// InstallerLineSplitter is the cutting and throttling alone, with the time
// passed in, so its rules can be checked without a child.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "process/install_state.h"

namespace velto::process {

using InstallerClock = std::function<std::chrono::steady_clock::time_point()>;

class InstallerLineSplitter {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;
  static constexpr size_t kMaxLineBytes = 16384;
  static constexpr std::chrono::seconds kProgressInterval{5};

  explicit InstallerLineSplitter(std::function<void(std::string_view)> forward)
      : forward_(std::move(forward)) {}

  // Cuts `bytes` (read at `now`) and forwards what the rules allow.
  void feed(std::string_view bytes, TimePoint now);
  // The end of the stream: forwards the pending text and an unfinished line.
  void finish();

 private:
  void carriage_return(TimePoint now);
  void line_feed(TimePoint now);

  std::function<void(std::string_view)> forward_;
  std::string current_;
  std::optional<std::string> pending_;
  std::optional<TimePoint> last_progress_;
};

// Runs until the end of `fd`'s stream; lines go to `slot`'s log.
void installer_line_pump(int fd, core::InstallSlot slot,
                         InstallerClock clock = std::chrono::steady_clock::now);

}  // namespace velto::process
