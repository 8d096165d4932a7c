// Small helpers of the voice tests: files, shell runs and bounded waits.
#pragma once

#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

namespace velto::test::voice {
namespace fs = std::filesystem;

// Gives the voice tests plain file access, shell runs, polling and a process check, all without
// state of their own. Files are handled as raw bytes, and write_text creates the parent folders
// first.
inline void write_text(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary);
  out << text;
}

// A missing or unreadable file reads as an empty string, which process_alive relies on.
inline std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

// Runs a shell command line; its exit code, or -1.
inline int shell(const std::string& line) {
  int status = std::system(line.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

inline std::string shell_output(const std::string& line) {
  std::string out;
  if (FILE* pipe = ::popen(line.c_str(), "r")) {
    char buffer[4096];
    size_t n = 0;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
    ::pclose(pipe);
  }
  return out;
}

inline std::string sh_quote(const std::string& text) { return "'" + text + "'"; }
inline std::string sh_quote(const fs::path& path) { return sh_quote(path.string()); }

// Polls every 20 ms and checks once more after the deadline, so a condition that came true during
// the last sleep still counts.
template <typename Condition>
bool wait_until(Condition condition, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return condition();
}

inline bool process_alive(int pid) {
  if (pid <= 0) return false;
  std::string stat = read_text("/proc/" + std::to_string(pid) + "/stat");
  if (stat.empty()) return false;
  // The command name stands in parentheses and may hold some itself, so the last one is taken: in
  // "12 (a) b) Z 1" the state is two places after it. A zombie, "Z", counts as ended.
  size_t close = stat.rfind(')');
  return close == std::string::npos || stat.substr(close + 2, 1) != "Z";
}

}  // namespace velto::test::voice
