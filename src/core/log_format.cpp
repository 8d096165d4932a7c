#include "core/log_format.h"

#include <cstdio>

namespace velto::core {
namespace {

std::string_view level_colour(LogLevel level) {
  switch (level) {
    case LogLevel::kTrace: return "\x1b[35m";
    case LogLevel::kDebug: return "\x1b[34m";
    case LogLevel::kInfo: return "\x1b[32m";
    case LogLevel::kWarn: return "\x1b[33m";
    case LogLevel::kError: return "\x1b[31m";
  }
  return "";
}

bool needs_quotes(std::string_view text) {
  if (text.empty()) return true;
  for (char c : text) {
    if (c == ' ' || c == '"' || c == '=' || static_cast<unsigned char>(c) < 0x20) return true;
  }
  return false;
}

std::string field_value_text(const nlohmann::json& value) {
  if (value.is_string()) {
    const auto& text = value.get_ref<const std::string&>();
    if (!needs_quotes(text)) return text;
  }
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace

std::string rfc3339_utc(std::chrono::system_clock::time_point when) {
  using namespace std::chrono;
  auto day = floor<days>(when);
  year_month_day date{day};
  hh_mm_ss<microseconds> time{floor<microseconds>(when - day)};
  char text[40];
  std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02d.%06dZ",
                static_cast<int>(date.year()), static_cast<unsigned>(date.month()),
                static_cast<unsigned>(date.day()), static_cast<int>(time.hours().count()),
                static_cast<int>(time.minutes().count()), static_cast<int>(time.seconds().count()),
                static_cast<int>(time.subseconds().count()));
  return text;
}

std::string format_text_line(const LogEvent& event, bool colour) {
  std::string line = rfc3339_utc(event.time);
  line += ' ';
  std::string_view level = level_name_upper(event.level);
  if (level.size() < 5) line.append(5 - level.size(), ' ');
  if (colour) line += level_colour(event.level);
  line += level;
  if (colour) line += "\x1b[0m";
  line += ' ';
  if (colour) line += "\x1b[2m";
  line += event.target;
  line += ':';
  if (colour) line += "\x1b[0m";
  line += ' ';
  line += event.message;
  for (const auto& field : event.fields) {
    line += ' ';
    line += field.name;
    line += '=';
    line += field_value_text(field.value);
  }
  return line;
}

std::string format_json_line(const LogEvent& event) {
  nlohmann::ordered_json fields = nlohmann::ordered_json::object();
  fields["message"] = std::string(event.message);
  for (const auto& field : event.fields) fields[field.name] = field.value;
  nlohmann::ordered_json line = nlohmann::ordered_json::object();
  line["timestamp"] = rfc3339_utc(event.time);
  line["level"] = std::string(level_name_upper(event.level));
  line["fields"] = std::move(fields);
  line["target"] = std::string(event.target);
  return line.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace velto::core
