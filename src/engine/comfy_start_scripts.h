// The "--extra-model-paths-config", "--input-directory" and
// "--output-directory" flags of the ".bat" start scripts beside a ComfyUI
// folder (in its parent folder, then in the folder itself; at most 24
// scripts). Each script counts with the flags of its last ComfyUI launch
// line; scripts that set a value must agree on it, else it is dropped with a
// note. Never fails: unreadable scripts are passed over. Thread-safe.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velto::comfy {

inline constexpr size_t kMaxStartScripts = 24;

struct StartScriptFlags {
  std::vector<std::string> config_files;
  std::optional<std::string> input_directory;
  std::optional<std::string> output_directory;
};

struct StartScriptReading {
  StartScriptFlags agreed;
  std::vector<std::string> notes;
};

// One line split into tokens: white space separates outside double quotes,
// a quote toggles quoting and is dropped, a quoted empty token counts.
std::vector<std::string> split_script_line(std::string_view line);
// The flags of one script's text (continuations joined, comments skipped).
std::optional<StartScriptFlags> script_launch_flags(std::string_view text, std::string_view script_folder);
// A flag value as an absolute folder: "%~dp0" is the script folder, variables
// are expanded, relative values resolve against the script folder.
std::optional<std::string> resolve_script_value(std::string_view value, std::string_view script_folder);

StartScriptReading read_start_script_flags(std::string_view comfy_folder);

}  // namespace velto::comfy
