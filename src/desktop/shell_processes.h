// The processes pages start through the shell's spawn operation (the program
// runners the capability table allows, for external tool servers).
//
// Each process runs with three pipes through the program's one spawn path, in
// a process group of its own and in the job group, so it ends with the
// program and the tree kill accepts its pid. One thread per process moves its
// standard input, output and error: output reaches only the page that spawned
// it, as {"t":"proc","pid","stream":"stdout"|"stderr","data"} in the order it
// was read, then {"t":"proc","pid","close":{"code","signal"}} once both
// streams ended and the process was reaped. When that page ends, every
// process tree it spawned is killed.
//
// Thread safety: every member may be called from any thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "desktop/page_bridge.h"

namespace velto::desktop {

// How many leading bytes of `bytes` form whole UTF-8 sequences: an incomplete
// sequence at the very end is left for the next read (invalid bytes count as
// whole, the decoder replaces them).
std::size_t complete_utf8_prefix(std::string_view bytes);

class ShellProcesses : public std::enable_shared_from_this<ShellProcesses> {
 public:
  ShellProcesses();
  ~ShellProcesses();
  // {program, args, env?, cwd?} → {pid}; the capability check came first.
  void spawn(const nlohmann::json& request, const std::shared_ptr<PageConnection>& page, AnswerFn answer);
  // {pid, data}: answers once the data is written.
  void write(const nlohmann::json& request, const std::shared_ptr<PageConnection>& page, AnswerFn answer);
  // {pid}: SIGKILL to that direct child.
  void kill(const nlohmann::json& request, const std::shared_ptr<PageConnection>& page, AnswerFn answer);

  struct Process;
  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace velto::desktop
