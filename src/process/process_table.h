// A fresh view of the machine's process table, read from /proc.
//
// Nothing here keeps state or reports errors: a process that cannot be read
// or ends while we look is simply missing from the answer. Every function
// may be called from any thread; all of them block briefly on /proc reads.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace velto::process {

struct ProcessEntry {
  uint32_t pid = 0;
  std::optional<uint32_t> parent;   // none when the process has no parent
  std::string name;                 // file name of the executable, else the kernel's name
  uint64_t start_time = 0;          // seconds since the epoch
  std::vector<std::string> cmd;     // program first; empty without command lines
  // Linux facts the tree kill and the terminals use.
  uint64_t start_ticks = 0;         // clock ticks after boot (tick precision)
  uint32_t group = 0;               // process group id
  uint32_t session = 0;             // session id
  bool zombie = false;              // ended, waiting to be reaped: counts as gone
  std::optional<uint32_t> owner;    // real user id; none when it cannot be read
};

using ProcessTable = std::unordered_map<uint32_t, ProcessEntry>;

enum class SnapshotDetail { kWithCommandLines, kWithoutCommandLines };

// Every process running now, looked up by pid.
ProcessTable process_table_snapshot(SnapshotDetail detail = SnapshotDetail::kWithCommandLines);

// (pid, parent pid) of every process, in /proc's order; processes without a
// parent are listed with parent 0.
using ParentTable = std::vector<std::pair<uint32_t, uint32_t>>;
ParentTable process_parent_table();

// Every process descending from `root` by parent id, each once, in order of
// discovery; the root itself never appears (also when the table has cycles).
std::vector<uint32_t> descendant_pids_from_table(uint32_t root, const ParentTable& table);
std::vector<uint32_t> descendant_pids(uint32_t root, const ProcessTable& table);

// Bytes the process has read ("rchar"); none for pid 0 or an unreadable entry.
std::optional<uint64_t> process_io_total(uint32_t pid);

}  // namespace velto::process
