// The interface's access to the log: write a line, find today's file, open
// the folder. Plain functions; the command table wraps them.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/result.h"

namespace velto::app {

inline constexpr size_t kLogTextLimit = 4000;

// White-space runs become one blank (one trimmed line); more than 4000
// Unicode scalar values are cut to the first 4000 + "… [truncated]".
std::string log_text_clean(std::string_view text);

// One event at `level` (trimmed, lower-cased: trace, debug, info, warn or
// warning, error) under the target "ui" with the field src = the cleaned
// target, "frontend" when absent or blank. Fails for any other level and logs
// nothing then.
core::Status log_write(std::string_view level, const std::optional<std::string>& target,
                 std::string_view message);

// {"dir", "file", "exists", "size_bytes"} for today's UTC file, in that order.
// Never fails, creates nothing.
nlohmann::ordered_json log_file_path();

// Creates the log folder and opens it in the file manager without waiting.
core::Status log_reveal();

// The three as the command table calls them: an error is its text.
core::Status log_write_command(const std::string& level,
                                                   const std::optional<std::string>& target,
                                                   const std::string& message);
nlohmann::ordered_json log_file_path_command();
core::Status log_reveal_command();

}  // namespace velto::app
