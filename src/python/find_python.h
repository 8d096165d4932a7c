// find_system_python: the interpreter chosen at start-up.
//
// Sources, first hit wins: the executable "python3" then "python" of each
// PATH folder in order; the "python*" folders of the Program Files variables
// (when set); "$LOCALAPPDATA/Programs/Python" (when set); the conda
// interpreters under HOME. Every candidate must answer "--version" with exit
// code 0 (a bounded run). Progress lines go to standard output, not the log.
// Answers the empty text when nothing is found. Blocking; never fails.
//
// preferred_python: a copy of the interpreter held as chosen at start-up,
// nothing when none is held or it is empty. Safe from any thread.
#pragma once

#include <optional>
#include <string>

#include "core/guarded.h"

namespace velto::python {

std::string find_system_python();
std::optional<std::string> preferred_python(const core::SharedGuarded<std::string>& chosen);

}  // namespace velto::python
