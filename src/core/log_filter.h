// LogFilter: which log events pass, from filter directives.
//
// Directives are comma-separated: a bare level ("debug") sets the level for
// every target; "target=level" sets it for that target and every target below
// it at "::" ("velto_ai::commands" covers "velto_ai::commands::engine"). The
// most specific target directive wins; without one the bare level applies, and
// without that the event is dropped. Levels: trace, debug, info, warn, error,
// off (any ASCII case). A text that does not parse gives no filter.
// Immutable after parsing; safe to share between threads.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velto::core {

enum class LogLevel { kTrace = 0, kDebug = 1, kInfo = 2, kWarn = 3, kError = 4 };

std::string_view level_name_upper(LogLevel level);  // "TRACE" … "ERROR"

class LogFilter {
 public:
  // The default: info and above for every target.
  LogFilter();
  static std::optional<LogFilter> parse(std::string_view directives);

  bool enabled(LogLevel level, std::string_view target) const;

 private:
  // A directive's threshold: the lowest level that passes; 5 means off.
  struct Directive {
    std::string target;  // empty for a bare level
    int threshold;
  };
  std::vector<Directive> targets_;
  std::optional<int> default_threshold_;
};

}  // namespace velto::core
