// PythonMembers: the parts of the application state that the Python commands
// use, as references into the one application record, which outlives every
// command. It can be made from any record whose members carry these names.
#pragma once

#include <string>

#include "core/guarded.h"
#include "process/install_state.h"

namespace velto::python {

struct PythonMembers {
  core::SharedGuarded<core::InstallStatus>& python_install;
  core::SharedGuarded<std::string>& python_path;

  template <typename Record>
  PythonMembers(Record& record)  // NOLINT(google-explicit-constructor): a narrowing view
      : python_install(record.python_install), python_path(record.python_path) {}
};

}  // namespace velto::python
