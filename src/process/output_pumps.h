// Thread bodies that read a child's output, or write its input, without ever
// blocking the child. The feature that owns the child starts each body on a
// plain thread of its own (one per stream) and joins or abandons it.
//
// Every line pump reads through an 8192-byte buffer up to and including each
// "\n" until the end of the stream or a read error; a last line without a
// final line break is still delivered. An fd below 0 (the stream was not
// piped) ends the pump at once with an empty result. Lines that are not valid
// UTF-8 are decoded with U+FFFD in place of the bad bytes and reading goes on
// to the end, so a child never stalls on a full pipe. Blank lines never reach
// a log. The pumps do not close the fd; pipe_writer does.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "core/guarded.h"
#include "process/install_state.h"

namespace velto::core {

using LineHandler = std::function<void(const std::string&)>;

// Reads raw lines; each, decoded and with trailing white space removed, goes to
// `handler` when not empty. Answers every byte read (the whole stream).
std::string collecting_line_pump(int fd, const LineHandler& handler);

// Appends each line (line break and a carriage return before it removed,
// "[WinError N]" markers explained, trimmed) to the job's logs when not empty;
// no limit on their number.
void install_log_pump(int fd, SharedGuarded<InstallStatus> status);

// Hands each line (line break and carriage return removed) to `handler`, then
// adds one to `finished` when the stream ends.
void comfy_output_pump(int fd, const LineHandler& handler,
                       std::shared_ptr<std::atomic<int>> finished);

// Writes all of `bytes` to `fd` (a failure is ignored), then closes it so the
// child sees the end of its input.
void pipe_writer(int fd, std::string bytes);

// The buffered reader the pumps share, exposed for the few callers that read a
// child's output line by line themselves.
class LineReader {
 public:
  static constexpr size_t kBufferSize = 8192;
  explicit LineReader(int fd) : fd_(fd) {}
  // The next line with its "\n" (none on the last line of a stream that does
  // not end in one); false at the end of the stream or on a read error.
  bool next(std::string& line);

 private:
  int fd_;
  char buffer_[kBufferSize];
  size_t start_ = 0;
  size_t end_ = 0;
  bool done_ = false;
};

}  // namespace velto::core
