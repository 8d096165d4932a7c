// find_system_python: the interpreter chosen at start-up.
//
// Sources, first hit wins: the executable "python3" then "python" of each
// PATH folder in order; the "python*" folders of the Program Files variables
// (when set); "$LOCALAPPDATA/Programs/Python" (when set); the conda
// interpreters under HOME. Every candidate must answer "--version" with exit
// code 0 (a bounded run). Progress lines go to standard output, not the log.
// Answers the empty text when nothing is found. Blocking; never fails.
#pragma once

#include <string>

namespace velto::python {

std::string find_system_python();

}  // namespace velto::python
