// Facts about the machine for the interface and the health report: a short
// system description, the processes using the most memory, the time in
// several forms, a screenshot of the primary screen, and the host facts of
// the health report (operating system, memory, free disk, graphics memory).
//
// Everything is read afresh on each call from /proc, uname, statvfs and the
// tz database (TZ honoured); nothing is cached. The reply builders never fail:
// an unreadable fact takes its fallback. collect_host_facts and
// capture_screenshot_reply block (children, X11) and belong on the blocking
// pool. All functions may be called from any thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/result.h"

namespace velto::app {

// {"os", "arch", "hostname", "username", "totalMemory", "cpuCount"}
nlohmann::json system_info_reply();

struct ProcessFact {
  std::string name;
  uint32_t pid = 0;
  uint64_t memory = 0;  // resident bytes
  double cpu = 0;       // percent of one processor, averaged over the process's life
};

// Every readable process in /proc, in /proc's order.
std::vector<ProcessFact> read_process_facts();

// {"processes": at most 50, stable-sorted by memory, largest first; "count"}
nlohmann::json process_list_reply(std::vector<ProcessFact> processes);
nlohmann::json process_list_reply();

// {"unix", "iso_local", "iso_utc", "timezone", "timezone_offset"} for one
// instant (local rules of the tz database in force for it).
nlohmann::json current_time_reply(std::time_t instant);
nlohmann::json current_time_reply();

// Rounds to one decimal place, halves away from zero.
double round_one_decimal(double value);

struct GpuMemory {
  double total_gb = 0;
  double free_gb = 0;
};

// Reads nvidia-smi's "total, free" lines (MiB); keeps the card with the
// largest total (first wins on ties). Nothing when no line could be read.
std::optional<GpuMemory> parse_gpu_memory_lines(const std::string& output);

struct HostFacts {
  std::string os = "linux";
  std::string os_version;
  std::string arch;
  uint32_t cpu_count = 0;
  double ram_gb = 0;
  double disk_free_gb = 0;
  std::optional<GpuMemory> gpu;
};

struct HostFactsOptions {
  std::string nvidia_smi = "nvidia-smi";
  std::chrono::milliseconds gpu_timeout{3000};
};

HostFacts collect_host_facts(const HostFactsOptions& options = {});

// The "host" object of the health report, in the report's key order.
nlohmann::ordered_json host_facts_json(const HostFacts& facts);

// os-release "NAME VERSION_ID (kernel release)".
std::string os_version_text();

struct ScreenshotOptions {
  std::chrono::milliseconds limit{20000};
};

// {"image": Base64 PNG of the primary screen, "format": "png",
//  "encoding": "base64"}, or the user text of the failure.
core::Result<nlohmann::json> capture_screenshot_reply(
    const ScreenshotOptions& options = {});

}  // namespace velto::app
