// The command line of `velto`, parsed once into one plain struct.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace velto::app {

struct CliOptions {
  bool browser = false;        // --browser: serve the interface over loopback HTTP
  std::optional<uint16_t> port;  // --port N (browser host only)
  bool automation = false;     // --automation: WebKitWebDriver may drive the window (tests)
  bool help = false;
  bool version = false;
};

inline constexpr const char* kUsage = "usage: velto [--browser [--port N]] [--automation] [--version] [--help]";

struct CliParse {
  std::optional<CliOptions> options;
  std::string error;  // set when options is empty
};

CliParse parse_cli(const std::vector<std::string>& args);

}  // namespace velto::app
