// The node-pack install log: one process-wide list of the newest 600 lines
// written while node packs and their requirements are installed, with the
// count of older lines that fell out, so a reader's absolute index
// (dropped + position) stays valid. Lines are trimmed at the end and cut to
// 400 characters plus "…". Thread-safe.
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <string_view>

namespace velto::comfy {

inline constexpr size_t kNodeLogLines = 600;
inline constexpr size_t kNodeLogLineChars = 400;

struct NodeInstallLog {
  std::deque<std::string> lines;
  uint64_t dropped = 0;
};

void push_install_log_line(std::string_view line);
// A copy of the log as it is now.
NodeInstallLog node_install_log_snapshot();

// The stored form of one line: trailing white space removed, then at most 400
// characters (Unicode scalar values) followed by "…" when longer.
std::string node_log_line_text(std::string_view line);

}  // namespace velto::comfy
