// The display names of installed apps from their desktop entries
// ($XDG_DATA_HOME and $XDG_DATA_DIRS, "applications" folders).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velto::platform {

struct DesktopEntry {
  std::string name;               // Name of the [Desktop Entry] group
  std::string startup_wm_class;   // StartupWMClass
  std::string exec_program;       // file name of Exec's program, lower-case
};

// Reads one desktop entry's text; none when it has no [Desktop Entry] Name.
std::optional<DesktopEntry> parse_desktop_entry(std::string_view text);

class DesktopEntries {
 public:
  // The Name of the entry whose StartupWMClass is `wm_class`, else whose Exec
  // program is `key`; none when no entry names them. Reads the folders on
  // first use.
  std::optional<std::string> name_for(std::string_view wm_class, std::string_view key);

 private:
  bool loaded_ = false;
  std::vector<DesktopEntry> entries_;
};

}  // namespace velto::platform
