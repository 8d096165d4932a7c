#include "python/blocking_command.h"

#include <atomic>
#include <cstdio>

namespace velto::python {

uint64_t next_blocking_job_number() {
  static std::atomic<uint64_t> counter{0};
  return counter.fetch_add(1, std::memory_order_relaxed) + 1;
}

std::string debug_quoted(std::string_view text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\0': out += "\\0"; break;
      default:
        if (c < 0x20 || c == 0x7F) {
          char escaped[16];
          std::snprintf(escaped, sizeof escaped, "\\u{%x}", static_cast<unsigned>(c));
          out += escaped;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  out += '"';
  return out;
}

namespace {

std::string job_head(uint64_t job) {
  std::string text(kJobNotFinishedPrefix);
  text.append("task ");
  text.append(std::to_string(job));
  return text;
}

}  // namespace

std::string blocking_job_panicked_text(uint64_t job, std::optional<std::string_view> message) {
  std::string text = job_head(job);
  text.append(" panicked");
  if (message) {
    text.append(" with message ");
    text.append(debug_quoted(*message));
  }
  return text;
}

std::string blocking_job_cancelled_text(uint64_t job) {
  std::string text = job_head(job);
  text.append(" was cancelled");
  return text;
}

}  // namespace velto::python
