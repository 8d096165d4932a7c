// shell_invocation: how one command line is handed to a shell. Pure.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace velto::process {

struct ShellInvocation {
  std::string program;            // the shell as given (letter case kept)
  std::vector<std::string> args;  // the shell's switches, then the command line
};

// The program is `shell`, or "powershell" when none is given. Its lower-cased
// name chooses the switches: one holding "powershell" gets -NoProfile
// -NonInteractive -Command, else one holding "cmd" gets /C, anything else -c.
// The command line is passed as one argument, unchanged.
ShellInvocation shell_invocation(const std::optional<std::string>& shell,
                                 const std::string& command);

// The shell runs and tasks use when the caller names none. PowerShell does not
// exist on this platform; bash takes its place.
inline constexpr const char* kDefaultShell = "bash";

}  // namespace velto::process
