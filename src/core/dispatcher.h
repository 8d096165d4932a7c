// The dispatcher: the one function every interface call of a program command
// passes through.
//
// invoke_handler finds the command by its exact name (byte for byte: no
// trimming, case folding or prefix matching) and hands it the call record:
//  - inside-the-call commands run to their end on the calling thread before
//    invoke_handler returns true;
//  - task commands are moved into a detached task on the runtime (a
//    coroutine on the io pool, or a plain handler on the blocking pool) and
//    invoke_handler returns true at once. Nothing waits for or cancels a
//    task; overlapping calls of the same command all run.
// The command reads its own arguments and answers once. A command that throws
// (inside the call, on the blocking pool or as a coroutine) ends nothing but
// itself: the failure is logged once and answered as the call's error, "The
// command <name> failed: <reason>". For a name that is
// not in the table invoke_handler returns false and leaves the record with
// the caller, which answers command_not_found_message(name).
//
// The dispatcher takes no lock, keeps no state and checks nothing else. Its
// only callers are the two hosts' invoke bridges (through dispatch_call).
//
// Thread safety: may be called from any thread, concurrently.
#pragma once

#include <string>
#include <string_view>

#include "core/call_record.h"
#include "core/command_table.h"
#include "core/runtime.h"

namespace velto::core {

class Dispatcher {
 public:
  // REQUIRES: the table has passed check_registrations; both outlive this.
  Dispatcher(const CommandTable& table, Runtime& runtime) : table_(table), runtime_(runtime) {}

  // True: the command answered or a task that will answer was started (the
  // record was moved from). False: unknown name; the record is untouched.
  bool invoke_handler(CallRecord&& record) const;

 private:
  const CommandTable& table_;
  Runtime& runtime_;
};

// "Command <name> not found": how both hosts answer an unknown name.
std::string command_not_found_message(std::string_view name);

// What a host calls for each page call: dispatch, or answer the not-found text.
void dispatch_call(const Dispatcher& dispatcher, CallRecord record);

}  // namespace velto::core
