// Connects a host's page calls to the dispatcher: each PageCall becomes one
// call record (name, argument object, caller window, the
// page's reply channels and the bytes it sent, a responder), and unknown names
// get "Command {name} not found". Byte answers and byte channel messages
// travel as nlohmann::json binary values and reach the page as bytes; byte
// arguments are references to bytes the page sent ahead of the call, which a
// command takes with core::bytes_argument (byte_transfers.h).
//
// HostEvents is the EventSink of a host: emit_json reaches every page of every
// window through the PageHub, plus backend listeners. It also carries the
// window logic, which the window commands reach through their caller.
#pragma once

#include <memory>

#include "core/call_record.h"
#include "core/command_table.h"
#include "core/dispatcher.h"
#include "desktop/page_bridge.h"
#include "desktop/shell_logic.h"

namespace velto::desktop {

class HostEvents : public core::EventSink {
 public:
  HostEvents(PageHub& hub, ShellLogic& logic) : hub_(hub), logic_(logic) {}
  ShellLogic& logic() { return logic_; }
  bool wait_for_room(std::chrono::milliseconds at_most) override;

 protected:
  void deliver_to_pages(std::string_view event, const std::string& payload) override;

 private:
  PageHub& hub_;
  ShellLogic& logic_;
};

CommandDispatch make_command_dispatch(const core::Dispatcher& dispatcher, std::shared_ptr<HostEvents> events);

// `show_window`, `is_onboarding_done`, `onboarding_window_open` and
// `set_onboarding_done` {done?}.
void register_window_commands(core::CommandTable& table);

}  // namespace velto::desktop
