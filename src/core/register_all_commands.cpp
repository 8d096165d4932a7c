/*
 * Builds the program's command table by letting each module add its own commands to one shared
 * table, then checks the result as a whole. A new module needs its header included here and a call
 * in register_all_commands.
 */
#include "core/command_table.h"

#include "core/commands.h"
#include "process/commands.h"
#include "engine/commands.h"
#include "backends/commands.h"
#include "files/commands.h"
#include "python/commands.h"
#include "comfy/commands.h"
#include "image/commands.h"
#include "media/commands.h"
#include "voice/commands.h"
#include "agent/commands.h"
#include "computer/commands.h"
#include "remote/commands.h"
#include "training/commands.h"

namespace velto::core {

void register_all_commands(CommandTable& table) {
  core::register_commands(table);
  process::register_commands(table);
  engine::register_commands(table);
  backends::register_commands(table);
  files::register_commands(table);
  python::register_commands(table);
  comfy::register_commands(table);
  image::register_commands(table);
  media::register_commands(table);
  voice::register_commands(table);
  agent::register_commands(table);
  computer::register_commands(table);
  remote::register_commands(table);
  training::register_commands(table);
}

CommandTable build_command_table() {
  CommandTable table;
  register_all_commands(table);
  // The check has to follow the last registration to see the full table. broken_invariant does not
  // return, so a caller only receives a table that passed.
  if (auto status = table.check_registrations(); !status) {
    broken_invariant("command table check", status.error().message, __FILE__, __LINE__);
  }
  return table;
}

}  // namespace velto::core
