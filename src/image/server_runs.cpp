#include "image/server_runs.h"

#include <algorithm>

namespace velto::image {

uint64_t register_server_run(ServerRuns& runs, std::optional<std::string> run_id) {
  std::lock_guard hold(runs.mutex);
  const uint64_t ticket = runs.next_ticket++;
  runs.runs.push_back({std::move(run_id), ticket, false});
  return ticket;
}

bool server_run_cancelled(ServerRuns& runs, uint64_t ticket) {
  std::lock_guard hold(runs.mutex);
  return std::ranges::any_of(runs.runs, [&](const ServerRun& run) { return run.ticket == ticket && run.cancelled; });
}

void forget_server_run(ServerRuns& runs, uint64_t ticket) {
  std::lock_guard hold(runs.mutex);
  std::erase_if(runs.runs, [&](const ServerRun& run) { return run.ticket == ticket; });
}

bool server_run_pending(ServerRuns& runs) {
  std::lock_guard hold(runs.mutex);
  return !runs.runs.empty();
}

size_t cancel_server_runs(ServerRuns& runs, std::optional<std::string_view> run_id) {
  std::lock_guard hold(runs.mutex);
  size_t marked = 0;
  for (ServerRun& run : runs.runs) {
    if (run_id && run.run_id != *run_id) continue;
    run.cancelled = true;
    ++marked;
  }
  return marked;
}

}  // namespace velto::image
