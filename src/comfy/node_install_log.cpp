#include "comfy/node_install_log.h"

#include <mutex>

#include "core/console_line.h"

namespace velto::comfy {

namespace {

struct LogHolder {
  std::mutex mutex;
  NodeInstallLog log;
};

LogHolder& holder() {
  static LogHolder instance;
  return instance;
}

bool is_trailing_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

}  // namespace

std::string node_log_line_text(std::string_view line) {
  while (!line.empty() && is_trailing_space(line.back())) line.remove_suffix(1);
  // Count scalar values by their lead bytes; continuation bytes are 10xxxxxx.
  size_t chars = 0;
  for (size_t i = 0; i < line.size(); ++i) {
    if ((static_cast<unsigned char>(line[i]) & 0xC0) == 0x80) continue;
    if (chars == kNodeLogLineChars) return std::string(line.substr(0, i)) + "\u2026";
    ++chars;
  }
  return std::string(line);
}

void push_install_log_line(std::string_view line) {
  core::say("[Install] " + std::string(line));
  std::string text = node_log_line_text(line);
  LogHolder& log = holder();
  std::lock_guard hold(log.mutex);
  log.log.lines.push_back(std::move(text));
  while (log.log.lines.size() > kNodeLogLines) {
    log.log.lines.pop_front();
    ++log.log.dropped;
  }
}

NodeInstallLog node_install_log_snapshot() {
  LogHolder& log = holder();
  std::lock_guard hold(log.mutex);
  return log.log;
}

}  // namespace velto::comfy
