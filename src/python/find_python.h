// find_system_python: the system Python interpreter, found on the search path.
#pragma once

#include <string>

namespace velto::python {

// The first "python3" (then "python") on PATH that is an executable file,
// as an absolute path; empty when there is none. Never fails.
std::string find_system_python();

}  // namespace velto::python
