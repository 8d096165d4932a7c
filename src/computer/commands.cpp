#include "computer/commands.h"

namespace velto::computer {

using core::placeholder;

void register_commands(core::CommandTable& table) {
  table.add(placeholder("computer_stop"));
  table.add(placeholder("computer_action"));
  table.add(placeholder("computer_chat_answer"));
  table.add(placeholder("computer_chat_ask"));
  table.add(placeholder("computer_guard"));
  table.add(placeholder("computer_pause"));
  table.add(placeholder("computer_permission_request"));
  table.add(placeholder("computer_permission_reset"));
  table.add(placeholder("computer_permissions"));
  table.add(placeholder("computer_request_attention"));
  table.add(placeholder("computer_screen"));
  table.add(placeholder("computer_session_allow_app"));
  table.add(placeholder("computer_session_begin"));
  table.add(placeholder("computer_session_end"));
  table.add(placeholder("computer_session_revoke_app"));
  table.add(placeholder("computer_session_set_autonomous"));
  table.add(placeholder("computer_status"));
  table.add(placeholder("computer_surface"));
  table.add(placeholder("computer_surface_corner"));
  table.add(placeholder("computer_takeover_answer"));
  table.add(placeholder("computer_tree"));
  table.add(placeholder("computer_watch"));
  table.add(placeholder("computer_windows"));
}

}  // namespace velto::computer
