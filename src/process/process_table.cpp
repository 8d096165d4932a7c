#include "process/process_table.h"

#include <map>
#include <unordered_set>

#include "platform/proc_stat.h"

namespace velto::process {

ProcessTable process_table_snapshot(SnapshotDetail detail) {
  ProcessTable table;
  for (pid_t pid : platform::list_proc_pids()) {
    auto stat = platform::read_proc_stat(pid);
    if (!stat) continue;
    ProcessEntry entry;
    entry.pid = static_cast<uint32_t>(pid);
    if (stat->parent > 0) entry.parent = static_cast<uint32_t>(stat->parent);
    entry.name = platform::read_proc_exe_name(pid).value_or(stat->comm);
    entry.start_ticks = stat->start_ticks;
    entry.start_time = platform::start_time_secs(stat->start_ticks);
    entry.group = static_cast<uint32_t>(stat->group);
    entry.session = static_cast<uint32_t>(stat->session);
    entry.zombie = stat->state == 'Z' || stat->state == 'X';
    entry.owner = platform::read_proc_real_uid(pid);
    if (detail == SnapshotDetail::kWithCommandLines) entry.cmd = platform::read_proc_cmdline(pid);
    table.emplace(entry.pid, std::move(entry));
  }
  return table;
}

ParentTable process_parent_table() {
  ParentTable table;
  for (pid_t pid : platform::list_proc_pids()) {
    auto stat = platform::read_proc_stat(pid);
    if (!stat) continue;
    table.emplace_back(static_cast<uint32_t>(pid), static_cast<uint32_t>(stat->parent));
  }
  return table;
}

std::vector<uint32_t> descendant_pids_from_table(uint32_t root, const ParentTable& table) {
  std::vector<uint32_t> result;
  std::unordered_set<uint32_t> listed;
  std::vector<uint32_t> stack{root};
  while (!stack.empty()) {
    uint32_t parent = stack.back();
    stack.pop_back();
    for (const auto& [pid, parent_of_pid] : table) {
      if (parent_of_pid != parent || pid == root || listed.contains(pid)) continue;
      listed.insert(pid);
      result.push_back(pid);
      stack.push_back(pid);
    }
  }
  return result;
}

std::vector<uint32_t> descendant_pids(uint32_t root, const ProcessTable& table) {
  // Children in ascending pid order, so the answer does not depend on the
  // hash map's order.
  std::map<uint32_t, std::vector<uint32_t>> children;
  std::map<uint32_t, uint32_t> ordered;
  for (const auto& [pid, entry] : table) {
    if (entry.parent) ordered.emplace(pid, *entry.parent);
  }
  for (const auto& [pid, parent] : ordered) children[parent].push_back(pid);

  std::vector<uint32_t> result;
  std::unordered_set<uint32_t> visited;
  std::vector<uint32_t> stack{root};
  while (!stack.empty()) {
    uint32_t id = stack.back();
    stack.pop_back();
    if (!visited.insert(id).second) continue;
    if (id != root) result.push_back(id);
    if (auto it = children.find(id); it != children.end()) {
      for (uint32_t child : it->second) stack.push_back(child);
    }
  }
  return result;
}

std::optional<uint64_t> process_io_total(uint32_t pid) {
  if (pid == 0) return std::nullopt;
  return platform::read_proc_rchar(static_cast<pid_t>(pid));
}

}  // namespace velto::process
