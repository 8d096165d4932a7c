// The two line formats of log events.
//
// Text:  "<RFC 3339 UTC time> <LEVEL> <target>: <message> name=value ..."
//        with the level coloured (and the target dimmed) when asked; a string
//        value is written bare when it has no blank, quote or "=", else as a
//        JSON string.
// JSON:  {"timestamp", "level", "fields": {"message", name: value ...}, "target"}.
// Both are pure functions of their inputs.
#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/log_filter.h"

namespace velto::core {

struct LogField {
  std::string name;
  nlohmann::json value;
};
using LogFields = std::vector<LogField>;

struct LogEvent {
  std::chrono::system_clock::time_point time;
  LogLevel level;
  std::string_view target;
  std::string_view message;
  const LogFields& fields;
};

// "2026-03-07T23:59:59.900000Z"
std::string rfc3339_utc(std::chrono::system_clock::time_point when);
std::string format_text_line(const LogEvent& event, bool colour);
std::string format_json_line(const LogEvent& event);

}  // namespace velto::core
