#include "process/shell_invocation.h"

#include "core/text.h"

namespace velto::process {

ShellInvocation shell_invocation(const std::optional<std::string>& shell,
                                 const std::string& command) {
  ShellInvocation invocation;
  invocation.program = shell.value_or("powershell");
  std::string lowered = core::to_lower_ascii(invocation.program);
  if (lowered.find("powershell") != std::string::npos) {
    invocation.args = {"-NoProfile", "-NonInteractive", "-Command", command};
  } else if (lowered.find("cmd") != std::string::npos) {
    invocation.args = {"/C", command};
  } else {
    invocation.args = {"-c", command};
  }
  return invocation;
}

}  // namespace velto::process
