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

// What `velto --help` prints: the usage line and one sentence per option.
inline constexpr const char* kHelp =
    "usage: velto [--browser [--port N]] [--automation] [--version] [--help]\n"
    "\n"
    "Starts Velto AI, private local AI chat and image and video generation,\n"
    "in its own window.\n"
    "\n"
    "Options:\n"
    "  --browser       Serve the interface to a web browser on this computer\n"
    "                  instead of opening a window; the address to open is\n"
    "                  printed on start.\n"
    "  --port N        With --browser: listen on port N of 127.0.0.1 (0, the\n"
    "                  default, picks a free port).\n"
    "  --automation    Let WebKitWebDriver drive the window, for automated tests.\n"
    "  -V, --version   Print the version and exit.\n"
    "  -h, --help      Print this help and exit.";

struct CliParse {
  std::optional<CliOptions> options;
  std::string error;  // set when options is empty
};

CliParse parse_cli(const std::vector<std::string>& args);

}  // namespace velto::app
