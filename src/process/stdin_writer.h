// Writing a text to a child's standard input on a thread of its own, then
// closing the pipe so the child sees the end of its input. Write errors (a
// child that stopped reading) end the writer quietly.
#pragma once

#include <string>

#include "platform/unique_fd.h"

namespace velto::process {

void write_stdin_in_background(platform::UniqueFd pipe, std::string text);

}  // namespace velto::process
