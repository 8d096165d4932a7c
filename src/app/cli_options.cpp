#include "app/cli_options.h"

#include <charconv>

namespace velto::app {

CliParse parse_cli(const std::vector<std::string>& args) {
  CliOptions options;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg == "--browser") {
      options.browser = true;
    } else if (arg == "--automation") {
      options.automation = true;
    } else if (arg == "--port" || arg.starts_with("--port=")) {
      std::string value;
      if (arg == "--port") {
        if (i + 1 >= args.size()) return {std::nullopt, "--port needs a number"};
        value = args[++i];
      } else {
        value = arg.substr(7);
      }
      unsigned port = 0;
      auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), port);
      if (ec != std::errc() || end != value.data() + value.size() || port > 65535) {
        return {std::nullopt, "--port needs a number from 0 to 65535, not \"" + value + "\""};
      }
      options.port = static_cast<uint16_t>(port);
    } else if (arg == "--help" || arg == "-h") {
      options.help = true;
    } else if (arg == "--version" || arg == "-V") {
      options.version = true;
    } else {
      return {std::nullopt, "unknown option \"" + arg + "\""};
    }
  }
  if (options.port && !options.browser) return {std::nullopt, "--port only goes with --browser"};
  return {options, {}};
}

}  // namespace velto::app
