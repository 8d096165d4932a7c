// Reading facts about processes from /proc (Linux).
//
// Every function takes a fresh look and keeps nothing. What cannot be read
// (the process ended, no permission) is answered as "nothing", never as an
// error: processes come and go while we look.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace velto::platform {

// The fields of /proc/<pid>/stat that the process layer uses.
struct ProcStat {
  pid_t pid = 0;
  pid_t parent = 0;        // 0 for processes without a parent (init, kthreadd)
  pid_t group = 0;         // process group id
  pid_t session = 0;       // session id
  char state = '?';        // 'R', 'S', 'Z', ...
  uint64_t start_ticks = 0;  // clock ticks after boot
  std::string comm;        // the kernel's short name (at most 15 bytes)
};

std::optional<ProcStat> read_proc_stat(pid_t pid);

// Every numeric entry of /proc, in the directory's order.
std::vector<pid_t> list_proc_pids();

// Seconds since the epoch of the boot ("btime" of /proc/stat), and clock ticks
// per second; together they turn start_ticks into wall-clock seconds.
uint64_t boot_time_secs();
uint64_t clock_ticks_per_sec();

// Start time in whole seconds since the epoch: btime + start_ticks / CLK_TCK.
uint64_t start_time_secs(uint64_t start_ticks);

// The command-line arguments, program first (invalid UTF-8 replaced); empty
// for kernel threads and unreadable entries.
std::vector<std::string> read_proc_cmdline(pid_t pid);

// The real user id ("Uid:" of /proc/<pid>/status), or nothing when unreadable.
std::optional<uint32_t> read_proc_real_uid(pid_t pid);

// The file name of /proc/<pid>/exe, or nothing when the link cannot be read.
std::optional<std::string> read_proc_exe_name(pid_t pid);

// "rchar" of /proc/<pid>/io.
std::optional<uint64_t> read_proc_rchar(pid_t pid);

// The resident set ("VmRSS" of /proc/<pid>/status) in bytes; none for a
// process that is gone, a zombie or a kernel thread.
std::optional<uint64_t> read_proc_resident_bytes(pid_t pid);

}  // namespace velto::platform
