// The MLX image server's pictures under way: one entry per request from its
// registration to the end of the command that sent it, with the run id the
// interface gave it, a ticket from a counter that only grows, and a cancelled
// mark.
//
//   register_server_run   appends an entry; answers its ticket.
//   server_run_cancelled  an entry with this ticket is marked.
//   forget_server_run     removes the entries with this ticket.
//   server_run_pending    the list is not empty.
//   cancel_server_runs    marks the entries with exactly this run id (entries
//                         without one are never matched), or every entry
//                         when no id is given; answers how many it marked.
// The mutex is held only for the list operation. Safe from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velto::image {

struct ServerRun {
  std::optional<std::string> run_id;
  uint64_t ticket = 0;
  bool cancelled = false;
};

struct ServerRuns {
  std::mutex mutex;
  std::vector<ServerRun> runs;  // under mutex
  uint64_t next_ticket = 1;     // under mutex
};

uint64_t register_server_run(ServerRuns& runs, std::optional<std::string> run_id);
bool server_run_cancelled(ServerRuns& runs, uint64_t ticket);
void forget_server_run(ServerRuns& runs, uint64_t ticket);
bool server_run_pending(ServerRuns& runs);
size_t cancel_server_runs(ServerRuns& runs, std::optional<std::string_view> run_id);

}  // namespace velto::image
