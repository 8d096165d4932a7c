// Registers the commands of the computer use subsystem with the command table.
#pragma once

#include "computer/computer_state.h"
#include "core/command_table.h"

namespace velto::computer {

// The parts of the application state the computer-use commands use.
struct ComputerMembers {
  ComputerUse& computer_use;

  template <typename Record>
  ComputerMembers(Record& record)  // NOLINT(google-explicit-constructor): a narrowing view
      : computer_use(*record.computer_use) {}
  explicit ComputerMembers(ComputerUse& use) : computer_use(use) {}
};

// One registration per command of this subsystem: its handler, or
// placeholder(name) while the command is not built.
void register_commands(core::CommandTable& table, ComputerMembers members);

}  // namespace velto::computer
