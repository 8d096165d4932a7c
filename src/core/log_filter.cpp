#include "core/log_filter.h"

#include "core/text.h"

namespace velto::core {
namespace {

constexpr int kOff = 5;

std::optional<int> parse_threshold(std::string_view text) {
  std::string lower = to_lower_ascii(text);
  if (lower == "trace") return 0;
  if (lower == "debug") return 1;
  if (lower == "info") return 2;
  if (lower == "warn") return 3;
  if (lower == "error") return 4;
  if (lower == "off") return kOff;
  return std::nullopt;
}

bool target_covers(std::string_view directive, std::string_view target) {
  if (!target.starts_with(directive)) return false;
  return target.size() == directive.size() || target.substr(directive.size()).starts_with("::");
}

}  // namespace

std::string_view level_name_upper(LogLevel level) {
  switch (level) {
    case LogLevel::kTrace: return "TRACE";
    case LogLevel::kDebug: return "DEBUG";
    case LogLevel::kInfo: return "INFO";
    case LogLevel::kWarn: return "WARN";
    case LogLevel::kError: return "ERROR";
  }
  return "INFO";
}

LogFilter::LogFilter() : default_threshold_(static_cast<int>(LogLevel::kInfo)) {}

std::optional<LogFilter> LogFilter::parse(std::string_view directives) {
  LogFilter filter;
  filter.default_threshold_.reset();
  bool any = false;
  std::string_view rest = directives;
  for (;;) {
    size_t comma = rest.find(',');
    std::string_view piece = trim(rest.substr(0, comma));
    if (!piece.empty()) {
      size_t eq = piece.find('=');
      if (eq == std::string_view::npos) {
        auto threshold = parse_threshold(piece);
        if (!threshold) return std::nullopt;
        filter.default_threshold_ = *threshold;
      } else {
        std::string_view target = trim(piece.substr(0, eq));
        auto threshold = parse_threshold(trim(piece.substr(eq + 1)));
        if (target.empty() || !threshold) return std::nullopt;
        filter.targets_.push_back({std::string(target), *threshold});
      }
      any = true;
    }
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
  if (!any) return std::nullopt;
  return filter;
}

bool LogFilter::enabled(LogLevel level, std::string_view target) const {
  const Directive* best = nullptr;
  for (const auto& directive : targets_) {
    if (!target_covers(directive.target, target)) continue;
    if (best == nullptr || directive.target.size() >= best->target.size()) best = &directive;
  }
  std::optional<int> threshold = best ? std::optional<int>(best->threshold) : default_threshold_;
  return threshold && static_cast<int>(level) >= *threshold && *threshold < kOff;
}

}  // namespace velto::core
