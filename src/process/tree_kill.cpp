#include "process/tree_kill.h"

#include <signal.h>
#include <unistd.h>

#include <thread>
#include <unordered_set>
#include <vector>

#include "core/text.h"
#include "process/process_table.h"

namespace velto::process {
namespace {

// Pids that a kill must never reach, whatever a caller passes.
bool is_protected(uint32_t pid) {
  return pid <= 1 || pid > static_cast<uint32_t>(INT32_MAX) ||
         pid == static_cast<uint32_t>(::getpid());
}

bool is_protected_group(uint32_t group) {
  return is_protected(group) || group == static_cast<uint32_t>(::getpgrp());
}

void signal_pid(uint32_t pid) {
  if (!is_protected(pid)) ::kill(static_cast<pid_t>(pid), SIGKILL);
}

void signal_group(uint32_t group) {
  if (!is_protected_group(group)) ::kill(-static_cast<pid_t>(group), SIGKILL);
}

bool group_has_members(uint32_t group, const ProcessTable& table) {
  for (const auto& [pid, entry] : table) {
    if (entry.group == group && !entry.zombie) return true;
  }
  return false;
}

// The sweep's kill list: descendants that started no earlier than their
// parent (console hosts left alone, as they are shared), plus the living
// members of the root's group.
std::vector<uint32_t> survivors(uint32_t root, uint64_t root_ticks, const ProcessTable& table) {
  std::unordered_map<uint32_t, std::vector<uint32_t>> children;
  for (const auto& [pid, entry] : table) {
    if (entry.parent) children[*entry.parent].push_back(pid);
  }
  std::vector<uint32_t> kill_list;
  std::unordered_set<uint32_t> visited{root};
  std::vector<std::pair<uint32_t, uint64_t>> stack{{root, root_ticks}};
  while (!stack.empty()) {
    auto [parent, parent_ticks] = stack.back();
    stack.pop_back();
    auto it = children.find(parent);
    if (it == children.end()) continue;
    for (uint32_t child : it->second) {
      if (!visited.insert(child).second) continue;
      auto entry = table.find(child);
      if (entry == table.end()) continue;
      if (core::to_lower_ascii(entry->second.name) == "conhost.exe") continue;
      if (entry->second.start_ticks < parent_ticks) continue;
      if (!entry->second.zombie) kill_list.push_back(child);
      stack.emplace_back(child, entry->second.start_ticks);
    }
  }
  for (const auto& [pid, entry] : table) {
    if (entry.group == root && !entry.zombie && pid != root && !visited.contains(pid)) {
      kill_list.push_back(pid);
    }
  }
  return kill_list;
}

}  // namespace

void taskkill_pid(uint32_t pid, bool tree) {
  if (is_protected(pid)) return;
  if (!tree) {
    signal_pid(pid);
    return;
  }
  // Freeze the tree before killing it: a dead process's children are
  // re-parented at once, so the walk must happen while the root still lives,
  // and a stopped process starts no new children meanwhile.
  ::kill(static_cast<pid_t>(pid), SIGSTOP);
  std::unordered_set<uint32_t> stopped;
  ProcessTable table;
  for (int pass = 0; pass < 8; ++pass) {
    table = process_table_snapshot(SnapshotDetail::kWithoutCommandLines);
    bool found_new = false;
    for (uint32_t child : descendant_pids(pid, table)) {
      if (is_protected(child) || !stopped.insert(child).second) continue;
      ::kill(static_cast<pid_t>(child), SIGSTOP);
      found_new = true;
    }
    if (!found_new) break;
  }
  signal_pid(pid);
  for (uint32_t child : stopped) signal_pid(child);
  if (group_has_members(pid, table)) signal_group(pid);
}

void kill_pid_tree(uint32_t pid, TreeKillTiming timing) {
  if (pid == 0) return;
  ProcessTable first = process_table_snapshot(SnapshotDetail::kWithoutCommandLines);
  auto root = first.find(pid);
  if (root == first.end()) {
    taskkill_pid(pid, true);
    return;
  }
  uint64_t root_ticks = root->second.start_ticks;
  // A child older than its parent belongs to an earlier holder of the id:
  // then only the root itself is killed.
  ProcessTable second = process_table_snapshot(SnapshotDetail::kWithoutCommandLines);
  bool stale_child = false;
  for (const auto& [id, entry] : second) {
    if (entry.parent == pid && entry.start_ticks < root_ticks) stale_child = true;
  }
  taskkill_pid(pid, !stale_child);

  auto deadline = std::chrono::steady_clock::now() + timing.sweep_for;
  for (;;) {
    ProcessTable table = process_table_snapshot(SnapshotDetail::kWithoutCommandLines);
    std::vector<uint32_t> kill_list = survivors(pid, root_ticks, table);
    if (kill_list.empty()) return;
    for (uint32_t id : kill_list) taskkill_pid(id, true);
    if (std::chrono::steady_clock::now() >= deadline) return;
    std::this_thread::sleep_for(timing.between_sweeps);
  }
}

void kill_process_group(uint32_t group) {
  // While a group has members its id cannot be handed to a new process, so
  // the check keeps an emptied group's reused id from being signalled.
  if (group_has_members(group, process_table_snapshot(SnapshotDetail::kWithoutCommandLines))) {
    signal_group(group);
  }
}

void kill_child_tree(ChildHandle& child) {
  if (!child.has_child()) return;
  kill_pid_tree(child.id());
  (void)child.kill();
  (void)child.wait();
}

}  // namespace velto::process
