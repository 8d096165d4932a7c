// CommandTable: the 301 commands the interface can call, each with its run
// mode and owning subsystem, and the handler registered for it.
//
// The names are fixed when the program is built (command_specs()). Each
// subsystem's register_commands adds one handler, or placeholder(name), per
// command it owns; check_registrations() then verifies that every name was
// registered exactly once and nothing else was. Start-up treats a failed
// check as a broken invariant.
//
// find() compares the length first, then the bytes, and allocates nothing.
//
// Thread safety: registration happens at start-up on one thread; afterwards
// the table is read-only and may be used from any thread.
#pragma once

#include <utility>

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/call_record.h"
#include "core/result.h"

namespace velto::core {

enum class RunMode : uint8_t {
  kInsideCall,  // runs to its end on the thread that delivered the call
  kTask,        // moved into a task on the runtime; the call returns at once
};

struct CommandSpec {
  std::string_view name;
  RunMode mode;
  uint8_t subsystem;  // 1..15 (5 owns none)
};

// All 301 commands, in subsystem order.
std::span<const CommandSpec> command_specs();

// A handler written as a plain function. In a task-mode command it runs on
// the blocking pool, so it may wait.
using SyncHandler = std::function<void(CallRecord&&)>;
// A handler written as a coroutine; only for task-mode commands, run on the
// io pool (it must not block).
using TaskHandler = std::function<boost::asio::awaitable<void>(CallRecord)>;
using CommandHandler = std::variant<SyncHandler, TaskHandler>;

struct Registration {
  std::string_view name;
  CommandHandler handler;
  bool is_placeholder = false;
};

// The registration of a command that is not built yet: it answers
// "<name> is not available in this version yet." and does nothing else.
Registration placeholder(std::string_view name);
std::string not_available_message(std::string_view name);

class CommandTable {
 public:
  struct Entry {
    const CommandSpec* spec = nullptr;
    CommandHandler handler;
    bool is_placeholder = false;
    int registrations = 0;
  };

  explicit CommandTable(std::span<const CommandSpec> specs = command_specs());

  void add(std::string_view name, CommandHandler handler);
  void add(Registration registration);

  // Every name registered exactly once, no unknown name, and no coroutine
  // handler on a command that runs inside the call. The error names the
  // first offending command.
  Status check_registrations() const;

  // The entry of exactly this name, or null. Allocates nothing.
  const Entry* find(std::string_view name) const noexcept;

  std::span<const Entry> entries() const { return entries_; }

 private:
  std::vector<Entry> entries_;  // sorted by (length, bytes)
  std::vector<std::string> problems_;
};


}  // namespace velto::core
