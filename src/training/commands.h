// Registers the commands of the model training subsystem with the command table.
#pragma once

#include "core/command_table.h"
#include "training/training_members.h"

namespace velto::training {

// One registration per command of this subsystem: its handler, or
// placeholder(name) while the command is not built.
void register_commands(core::CommandTable& table, TrainingMembers members);

}  // namespace velto::training
