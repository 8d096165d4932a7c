// Running a short Python check program in an environment's interpreter.
//
//   run_check_child      starts the interpreter (python_command_str), input
//                        from the null device, both output streams read line
//                        by line on two threads (trimmed, Windows error codes
//                        explained, empty lines dropped; bytes that are not
//                        UTF-8 become U+FFFD and reading goes on to the end),
//                        each stdout line offered to a callback whose text
//                        goes to the install log; killed with its process
//                        tree at the time limit or on cancel ("cancelled")
//   last_telling_line    the last line of a text that says why Python failed
//   telling_output_line  that of stderr, else of stdout
//   exit_reason_or_default  the line, or "it exited without saying why"
//
// Blocking; thread-safe.
#pragma once

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/guarded.h"
#include "core/result.h"
#include "process/install_state.h"
#include "python/check_run.h"

namespace velto::python {

// Called for each non-empty stdout line; a text answered goes to the log.
using CheckLineCallback = std::function<std::optional<std::string>(const std::string& line)>;

inline constexpr std::chrono::milliseconds kCheckTimeLimit{std::chrono::seconds(300)};

core::Result<CheckRun> run_check_child(const std::string& python, const std::vector<std::string>& args,
                                       const std::optional<std::filesystem::path>& working_folder,
                                       core::SharedGuarded<core::InstallStatus> install_log,
                                       CheckLineCallback on_line, const std::atomic<bool>& cancel,
                                       std::chrono::milliseconds time_limit = kCheckTimeLimit);

std::optional<std::string> last_telling_line(std::string_view text);
std::optional<std::string> telling_output_line(std::string_view stdout_text, std::string_view stderr_text);
std::string exit_reason_or_default(const std::optional<std::string>& line);

}  // namespace velto::python
