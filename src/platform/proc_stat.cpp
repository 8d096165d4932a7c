#include "platform/proc_stat.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <charconv>
#include <cstring>
#include <string_view>

#include "platform/unique_fd.h"
#include "core/lossy_utf8.h"

namespace velto::platform {
namespace {

// Reads a small /proc file whole; nothing when it cannot be opened.
std::optional<std::string> read_small_file(const std::string& path) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return std::nullopt;
  std::string out;
  char chunk[4096];
  for (;;) {
    ssize_t n = ::read(fd.get(), chunk, sizeof chunk);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::nullopt;
    }
    if (n == 0) break;
    out.append(chunk, static_cast<size_t>(n));
  }
  return out;
}

template <typename T>
bool parse_number(std::string_view text, T& out) {
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  return ec == std::errc() && end == text.data() + text.size();
}

std::string proc_path(pid_t pid, const char* leaf) {
  return "/proc/" + std::to_string(pid) + "/" + leaf;
}

}  // namespace

std::optional<ProcStat> read_proc_stat(pid_t pid) {
  auto text = read_small_file(proc_path(pid, "stat"));
  if (!text) return std::nullopt;
  // "pid (comm) state ppid pgrp session ..."; comm may hold blanks and ')'.
  size_t open = text->find('(');
  size_t close = text->rfind(')');
  if (open == std::string::npos || close == std::string::npos || close < open) return std::nullopt;
  ProcStat stat;
  stat.pid = pid;
  stat.comm = text->substr(open + 1, close - open - 1);
  std::vector<std::string_view> fields;  // fields from "state" on (field 3 of the file)
  std::string_view rest(*text);
  rest.remove_prefix(close + 1);
  size_t at = 0;
  while (at < rest.size() && fields.size() < 20) {
    while (at < rest.size() && rest[at] == ' ') ++at;
    size_t end = rest.find(' ', at);
    if (end == std::string_view::npos) end = rest.size();
    if (end > at) fields.push_back(rest.substr(at, end - at));
    at = end;
  }
  // state=3 ppid=4 pgrp=5 session=6 ... starttime=22 (1-based file fields).
  if (fields.size() < 20 || fields[0].empty()) return std::nullopt;
  stat.state = fields[0][0];
  if (!parse_number(fields[1], stat.parent) || !parse_number(fields[2], stat.group) ||
      !parse_number(fields[3], stat.session) || !parse_number(fields[19], stat.start_ticks)) {
    return std::nullopt;
  }
  return stat;
}

std::vector<pid_t> list_proc_pids() {
  std::vector<pid_t> pids;
  DIR* dir = ::opendir("/proc");
  if (!dir) return pids;
  while (dirent* entry = ::readdir(dir)) {
    pid_t pid = 0;
    std::string_view name(entry->d_name);
    if (!name.empty() && parse_number(name, pid) && pid > 0) pids.push_back(pid);
  }
  ::closedir(dir);
  return pids;
}

uint64_t boot_time_secs() {
  static const uint64_t cached = [] {
    auto text = read_small_file("/proc/stat");
    if (!text) return uint64_t{0};
    size_t at = text->find("\nbtime ");
    if (at == std::string::npos) return uint64_t{0};
    at += 7;
    size_t end = text->find('\n', at);
    uint64_t value = 0;
    parse_number(std::string_view(*text).substr(at, end - at), value);
    return value;
  }();
  return cached;
}

uint64_t clock_ticks_per_sec() {
  static const uint64_t cached = [] {
    long ticks = ::sysconf(_SC_CLK_TCK);
    return ticks > 0 ? static_cast<uint64_t>(ticks) : uint64_t{100};
  }();
  return cached;
}

uint64_t start_time_secs(uint64_t start_ticks) {
  return boot_time_secs() + start_ticks / clock_ticks_per_sec();
}

std::optional<uint32_t> read_proc_real_uid(pid_t pid) {
  auto text = read_small_file(proc_path(pid, "status"));
  if (!text) return std::nullopt;
  auto at = text->find("\nUid:");
  if (at == std::string::npos) return std::nullopt;
  at += 5;
  while (at < text->size() && ((*text)[at] == '\t' || (*text)[at] == ' ')) ++at;
  uint32_t uid = 0;
  auto [end, ec] = std::from_chars(text->data() + at, text->data() + text->size(), uid);
  if (ec != std::errc()) return std::nullopt;
  return uid;
}

std::vector<std::string> read_proc_cmdline(pid_t pid) {
  std::vector<std::string> args;
  auto text = read_small_file(proc_path(pid, "cmdline"));
  if (!text || text->empty()) return args;
  size_t at = 0;
  while (at < text->size()) {
    size_t end = text->find('\0', at);
    if (end == std::string::npos) end = text->size();
    args.push_back(process::lossy_utf8(std::string_view(*text).substr(at, end - at)));
    at = end + 1;
  }
  return args;
}

std::optional<std::string> read_proc_exe_name(pid_t pid) {
  char buffer[4096];
  std::string link = proc_path(pid, "exe");
  ssize_t n = ::readlink(link.c_str(), buffer, sizeof buffer - 1);
  if (n <= 0) return std::nullopt;
  std::string_view target(buffer, static_cast<size_t>(n));
  // A deleted executable reads as "/path/name (deleted)".
  constexpr std::string_view kDeleted = " (deleted)";
  if (target.ends_with(kDeleted)) target.remove_suffix(kDeleted.size());
  size_t slash = target.rfind('/');
  if (slash != std::string_view::npos) target.remove_prefix(slash + 1);
  if (target.empty()) return std::nullopt;
  return process::lossy_utf8(target);
}

std::optional<uint64_t> read_proc_rchar(pid_t pid) {
  auto text = read_small_file(proc_path(pid, "io"));
  if (!text) return std::nullopt;
  std::string_view view(*text);
  if (!view.starts_with("rchar:")) {
    size_t at = view.find("\nrchar:");
    if (at == std::string_view::npos) return std::nullopt;
    view.remove_prefix(at + 1);
  }
  view.remove_prefix(6);
  while (!view.empty() && view.front() == ' ') view.remove_prefix(1);
  size_t end = view.find('\n');
  uint64_t value = 0;
  if (!parse_number(view.substr(0, end), value)) return std::nullopt;
  return value;
}

std::optional<uint64_t> read_proc_resident_bytes(pid_t pid) {
  auto text = read_small_file(proc_path(pid, "status"));
  if (!text) return std::nullopt;
  std::string_view view(*text);
  size_t at = view.find("\nVmRSS:");
  if (at == std::string_view::npos) return std::nullopt;
  view.remove_prefix(at + 7);
  while (!view.empty() && (view.front() == ' ' || view.front() == '\t')) view.remove_prefix(1);
  uint64_t kib = 0;
  auto [end, ec] = std::from_chars(view.data(), view.data() + view.size(), kib);
  if (ec != std::errc() || end == view.data()) return std::nullopt;
  return kib * 1024;
}

}  // namespace velto::platform
