#include "app/system_info.h"

#include <pwd.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>
#include <thread>

#include "core/lossy_utf8.h"
#include "core/paths.h"
#include "app/probe_child.h"
#include "core/text.h"
#include "core/base64_text.h"
#include "files/free_space.h"
#include "platform/png_encode.h"
#include "platform/x11_capture.h"

namespace velto::app {
using namespace velto::core;
namespace {

namespace fs = std::filesystem;

std::string uname_machine() {
  struct utsname info {};
  if (::uname(&info) != 0) return "x86_64";
  return info.machine;
}

std::string uname_release() {
  struct utsname info {};
  if (::uname(&info) != 0) return "";
  return info.release;
}

std::string host_name() {
  char buffer[256] = {};
  if (::gethostname(buffer, sizeof buffer - 1) != 0) return "";
  return buffer;
}

std::string user_name() {
  struct passwd entry {};
  struct passwd* found = nullptr;
  std::vector<char> buffer(16384);
  if (::getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &found) != 0 ||
      found == nullptr || found->pw_name == nullptr || *found->pw_name == '\0') {
    return "Unknown";
  }
  return found->pw_name;
}

uint64_t total_memory_bytes() {
  std::ifstream in("/proc/meminfo");
  std::string key;
  uint64_t value = 0;
  std::string unit;
  while (in >> key >> value) {
    std::getline(in, unit);
    if (key == "MemTotal:") return value * 1024;
  }
  return 0;
}

uint32_t online_cpus() {
  const long n = ::sysconf(_SC_NPROCESSORS_ONLN);
  return n > 0 ? static_cast<uint32_t>(n) : 1;
}

std::string read_small_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

double uptime_seconds() {
  std::ifstream in("/proc/uptime");
  double up = 0;
  in >> up;
  return up;
}

}  // namespace

nlohmann::json system_info_reply() {
  return {{"os", "linux"},
          {"arch", uname_machine()},
          {"hostname", process::lossy_utf8(host_name())},
          {"username", user_name()},
          {"totalMemory", total_memory_bytes()},
          {"cpuCount", online_cpus()}};
}

std::vector<ProcessFact> read_process_facts() {
  std::vector<ProcessFact> out;
  const long page = ::sysconf(_SC_PAGESIZE);
  const long ticks = ::sysconf(_SC_CLK_TCK);
  const double up = uptime_seconds();
  std::error_code ec;
  for (fs::directory_iterator it("/proc", ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.empty() || !std::all_of(name.begin(), name.end(), ::isdigit)) continue;
    const std::string stat = read_small_file(it->path() / "stat");
    const size_t open = stat.find('(');
    const size_t close = stat.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close < open) continue;
    ProcessFact fact;
    fact.pid = static_cast<uint32_t>(std::stoul(name));
    fact.name = process::lossy_utf8(stat.substr(open + 1, close - open - 1));
    std::istringstream fields(stat.substr(close + 2));
    std::vector<std::string> rest;
    for (std::string field; fields >> field;) rest.push_back(field);
    // Fields after the name: [0] state … [11] utime [12] stime … [19] starttime [21] rss.
    if (rest.size() < 22) continue;
    const double cpu_ticks = std::strtod(rest[11].c_str(), nullptr) + std::strtod(rest[12].c_str(), nullptr);
    const double started = std::strtod(rest[19].c_str(), nullptr) / static_cast<double>(ticks);
    const double alive = up - started;
    fact.cpu = static_cast<float>(cpu_ticks / static_cast<double>(ticks) / alive * 100.0);
    fact.memory = std::strtoull(rest[21].c_str(), nullptr, 10) * static_cast<uint64_t>(page);
    out.push_back(std::move(fact));
  }
  return out;
}

nlohmann::json process_list_reply(std::vector<ProcessFact> processes) {
  std::stable_sort(processes.begin(), processes.end(),
                   [](const ProcessFact& a, const ProcessFact& b) { return a.memory > b.memory; });
  if (processes.size() > 50) processes.resize(50);
  nlohmann::json list = nlohmann::json::array();
  for (const auto& p : processes) {
    const float cpu = static_cast<float>(p.cpu);
    list.push_back({{"name", p.name},
                    {"pid", p.pid},
                    {"memory", p.memory},
                    {"cpu", std::isfinite(cpu) ? nlohmann::json(cpu) : nlohmann::json(nullptr)}});
  }
  const size_t count = list.size();
  return {{"processes", std::move(list)}, {"count", count}};
}

nlohmann::json process_list_reply() { return process_list_reply(read_process_facts()); }

nlohmann::json current_time_reply(std::time_t instant) {
  ::tzset();
  std::tm local{};
  std::tm utc{};
  ::localtime_r(&instant, &local);
  ::gmtime_r(&instant, &utc);
  char local_text[64];
  char utc_text[64];
  char zone_text[16];
  std::strftime(local_text, sizeof local_text, "%Y-%m-%d %H:%M:%S", &local);
  std::strftime(utc_text, sizeof utc_text, "%Y-%m-%dT%H:%M:%SZ", &utc);
  std::strftime(zone_text, sizeof zone_text, "%z", &local);
  return {{"unix", static_cast<int64_t>(instant)},
          {"iso_local", local_text},
          {"iso_utc", utc_text},
          {"timezone", zone_text},
          {"timezone_offset", static_cast<int64_t>(local.tm_gmtoff / 60)}};
}

nlohmann::json current_time_reply() {
  return current_time_reply(std::chrono::system_clock::to_time_t(std::chrono::system_clock::now()));
}

double round_one_decimal(double value) { return std::round(value * 10.0) / 10.0; }

std::optional<GpuMemory> parse_gpu_memory_lines(const std::string& output) {
  std::optional<GpuMemory> best;
  std::istringstream lines(output);
  for (std::string line; std::getline(lines, line);) {
    const std::string_view trimmed = trim(line);
    if (trimmed.empty()) continue;
    const size_t comma = trimmed.find(',');
    const std::string total_text(trim(trimmed.substr(0, comma)));
    std::string free_text;
    if (comma != std::string_view::npos) {
      std::string_view rest = trimmed.substr(comma + 1);
      free_text = std::string(trim(rest.substr(0, rest.find(','))));
    }
    auto parse = [](const std::string& text) -> std::optional<double> {
      if (text.empty()) return std::nullopt;
      char* end = nullptr;
      const double value = std::strtod(text.c_str(), &end);
      if (end != text.c_str() + text.size() || !std::isfinite(value)) return std::nullopt;
      return value;
    };
    const auto total = parse(total_text);
    if (!total) continue;
    const double free = parse(free_text).value_or(0.0);
    GpuMemory card{round_one_decimal(*total / 1024.0), round_one_decimal(free / 1024.0)};
    if (!best || card.total_gb > best->total_gb) best = card;
  }
  return best;
}

std::string os_version_text() {
  std::string name;
  std::string version;
  std::ifstream in("/etc/os-release");
  for (std::string line; std::getline(in, line);) {
    const size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    std::string key = line.substr(0, eq);
    std::string value = line.substr(eq + 1);
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
        value.back() == value.front()) {
      value = value.substr(1, value.size() - 2);
    }
    if (key == "NAME") name = value;
    if (key == "VERSION_ID") version = value;
  }
  return name + " " + version + " (" + uname_release() + ")";
}

HostFacts collect_host_facts(const HostFactsOptions& options) {
  HostFacts facts;
  facts.os_version = os_version_text();
  facts.arch = uname_machine();
  facts.cpu_count = online_cpus();
  facts.ram_gb = round_one_decimal(static_cast<double>(total_memory_bytes()) / 1073741824.0);
  const fs::path home = profile_folder().value_or(fs::path("."));
  facts.disk_free_gb =
      round_one_decimal(static_cast<double>(files::free_space_for_path(home).value_or(0)) / 1073741824.0);
  ProbeCommand smi{options.nvidia_smi,
                   {"--query-gpu=memory.total,memory.free", "--format=csv,noheader,nounits"},
                   {}};
  if (auto output = run_probe_child(smi, options.gpu_timeout)) {
    facts.gpu = parse_gpu_memory_lines(*output);
  }
  return facts;
}

nlohmann::ordered_json host_facts_json(const HostFacts& facts) {
  auto number = [](double v) { return std::isfinite(v) ? nlohmann::ordered_json(v) : nlohmann::ordered_json(nullptr); };
  nlohmann::ordered_json out;
  out["os"] = facts.os;
  out["os_version"] = process::lossy_utf8(facts.os_version);
  out["arch"] = facts.arch;
  out["cpu_count"] = facts.cpu_count;
  out["ram_gb"] = number(facts.ram_gb);
  out["disk_free_gb"] = number(facts.disk_free_gb);
  out["vram_total_gb"] = facts.gpu ? number(facts.gpu->total_gb) : nlohmann::ordered_json(nullptr);
  out["vram_free_gb"] = facts.gpu ? number(facts.gpu->free_gb) : nlohmann::ordered_json(nullptr);
  return out;
}

Result<nlohmann::json> capture_screenshot_reply(
    const ScreenshotOptions& options) {
  // The capture runs on a thread of its own so a stuck X server cannot hold
  // the caller past the limit; the thread finishes (or not) on its own.
  auto promise = std::make_shared<std::promise<Result<std::string>>>();
  auto future = promise->get_future();
  std::thread([promise] {
    auto image = platform::capture_primary_screen();
    if (!image) {
      promise->set_value(std::unexpected(image.error()));
      return;
    }
    promise->set_value(platform::encode_png_rgb(*image));
  }).detach();
  if (future.wait_for(options.limit) != std::future_status::ready) {
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(options.limit).count();
    return fail(ErrorKind::kTimedOut, "Screenshot timed out after " + std::to_string(seconds) +
                                          "s. The screen may be locked or a remote session has no display attached.");
  }
  auto png = future.get();
  if (!png) {
    return std::unexpected(png.error().with_context("Screenshot failed: " + png.error().message, png.error().kind));
  }
  return nlohmann::json{{"image", files::encode_base64(*png)}, {"format", "png"}, {"encoding", "base64"}};
}

}  // namespace velto::app
