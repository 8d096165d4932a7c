#include "process/commands.h"

#include "process/child_process_commands.h"

namespace velto::process {

void register_commands(core::CommandTable& table, PtyState& ptys) {
  register_child_process_commands(table, ptys);
}

}  // namespace velto::process
