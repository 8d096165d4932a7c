#include <csignal>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <regex>
#include <sstream>

#include "core/crash_hook.h"
#include "core/paths.h"
#include "probe_run.h"
#include "support/temp_env.h"

namespace velto::core {
namespace {

namespace fs = std::filesystem;
using test::run_probe;
using test::split_lines;

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void write_file_crash_log(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

fs::path crash_log() { return app_data_dir() / "crash.log"; }

// Lines "line 000001 ....\n" until `size` bytes (the last line may be cut).
std::string numbered_lines(size_t size) {
  std::string text;
  for (int n = 0; text.size() < size; ++n) {
    char line[64];
    std::snprintf(line, sizeof line, "line %06d padding padding padding\n", n);
    text += line;
  }
  text.resize(size);
  if (text.back() != '\n') text.back() = '\n';
  return text;
}

const std::regex kRecord(
    R"(unix=\d+ FATAL version=3\.0\.11 thread=(\S+) at=(\S+) panic: (.*))");

TEST(CrashLogTest, RecordsForEachWayOfFailing) {
  struct Case {
    const char* name;
    std::vector<std::string> steps;
    const char* thread;
    const char* at;  // "" to check the probe's own file:line:column
    const char* payload;
    int signal;
  };
  const Case cases[] = {
      {"fatal invariant on the main thread",
       {"crash-hook", "fatal", "first line\n\tsecond   line\r\n third"}, "main", "",
       "first line second line third", SIGABRT},
      {"fatal invariant on an unnamed thread", {"crash-hook", "fatal-thread", "-", "worker broke"},
       "unnamed", nullptr, "worker broke", SIGABRT},
      {"fatal invariant on a named thread",
       {"crash-hook", "fatal-thread", "kh-worker", "named broke"}, "kh-worker", nullptr,
       "named broke", SIGABRT},
      {"uncaught runtime_error", {"crash-hook", "throw-runtime", "no model\nloaded"}, "main",
       "unknown", "no model loaded", SIGABRT},
      {"thrown int", {"crash-hook", "throw-int"}, "main", "unknown",
       "panic payload is not a string", SIGABRT},
      {"segmentation fault", {"crash-hook", "segv"}, "main", "unknown",
       "fatal signal SIGSEGV (segmentation fault)", SIGSEGV},
  };
  for (const auto& c : cases) {
    test::TempEnv env;
    auto run = run_probe(c.steps);
    EXPECT_EQ(run.status.signal, c.signal) << c.name << run.err;

    auto lines = split_lines(read_file(crash_log()));
    ASSERT_EQ(lines.size(), 1u) << c.name << read_file(crash_log());
    std::smatch m;
    ASSERT_TRUE(std::regex_match(lines[0], m, kRecord)) << c.name << lines[0];
    EXPECT_EQ(m[1], c.thread) << c.name;
    EXPECT_EQ(m[3], c.payload) << c.name;
    if (c.at == nullptr) {
      EXPECT_TRUE(std::regex_match(m[2].str(), std::regex(R"(.*core_probe\.cpp:\d+:\d+)")))
          << c.name << m[2];
    } else if (*c.at == '\0') {
      auto expect_at = split_lines(run.out).at(0);  // "EXPECT_AT <file>:<line>:"
      EXPECT_TRUE(m[2].str().starts_with(expect_at.substr(10))) << m[2] << " vs " << expect_at;
      EXPECT_TRUE(std::regex_match(m[2].str(), std::regex(R"(.*:\d+:\d+)"))) << m[2];
    } else {
      EXPECT_EQ(m[2], c.at) << c.name;
    }
    // The same record on standard error, before anything the previous hook printed.
    EXPECT_NE(run.err.find(lines[0] + "\n"), std::string::npos) << c.name << run.err;
  }
}

TEST(CrashLogTest, PreviousTerminateHandlerStillRuns) {
  test::TempEnv env;
  auto run = run_probe({"crash-hook", "throw-runtime", "boom"});
  EXPECT_EQ(run.status.signal, SIGABRT);
  size_t record = run.err.find("panic: boom\n");
  size_t previous = run.err.find("terminate called after throwing");
  ASSERT_NE(record, std::string::npos) << run.err;
  ASSERT_NE(previous, std::string::npos) << run.err;
  EXPECT_LT(record, previous);
}

TEST(CrashLogTest, SizeCapBeforeAppending) {
  const std::string big = numbered_lines(300000);
  std::string tail_without_breaks = numbered_lines(300000 - 140000) + std::string(140000, 'x');
  std::string not_utf8 = numbered_lines(300000);
  not_utf8[10] = static_cast<char>(0xFF);
  const std::string at_cap = numbered_lines(kCrashLogCap);

  size_t first_break = big.find('\n', big.size() - kCrashLogKeep);
  struct Case {
    const char* name;
    std::string before;
    std::string kept;
  };
  const Case cases[] = {
      {"300,000 bytes of lines", big, big.substr(first_break + 1)},
      {"exactly 262,144 bytes", at_cap, at_cap},
      {"no line break in the tail", tail_without_breaks, ""},
      {"not UTF-8", not_utf8, not_utf8},
  };
  for (const auto& c : cases) {
    test::TempEnv env;
    write_file_crash_log(crash_log(), c.before);
    auto run = run_probe({"crash-hook", "fatal", "after the cap"});
    EXPECT_EQ(run.status.signal, SIGABRT) << c.name;
    std::string after = read_file(crash_log());
    ASSERT_GT(after.size(), c.kept.size()) << c.name;
    EXPECT_TRUE(after.substr(0, c.kept.size()) == c.kept) << c.name;
    std::string record = after.substr(c.kept.size());
    EXPECT_TRUE(std::regex_match(record.substr(0, record.size() - 1), kRecord)) << c.name << record;
    EXPECT_TRUE(record.ends_with("panic: after the cap\n")) << c.name;
  }
  EXPECT_LE(big.substr(first_break + 1).size(), kCrashLogKeep);
}

TEST(CrashLogTest, MissingFolderIsCreated) {
  test::TempEnv env;
  env.set("XDG_DATA_HOME", (env.root() / "not" / "yet" / "there").string());
  auto run = run_probe({"crash-hook", "segv"});
  EXPECT_EQ(run.status.signal, SIGSEGV);
  EXPECT_EQ(split_lines(read_file(crash_log())).size(), 1u);

  env.set("XDG_DATA_HOME", (env.root() / "also" / "missing").string());
  run = run_probe({"crash-hook", "fatal", "x"});
  EXPECT_EQ(run.status.signal, SIGABRT);
  EXPECT_EQ(split_lines(read_file(crash_log())).size(), 1u);
}

TEST(CrashLogTest, UnwritableLogStillReachesStandardError) {
  test::TempEnv env;
  fs::create_directories(crash_log());  // a folder where the file should be
  auto run = run_probe({"crash-hook", "fatal", "nowhere to write"});
  EXPECT_EQ(run.status.signal, SIGABRT);
  EXPECT_NE(run.err.find("panic: nowhere to write\n"), std::string::npos) << run.err;
}

TEST(CrashLogTest, CrashFieldCollapsesWhiteSpace) {
  EXPECT_EQ(crash_field("  a\n\tb \u00a0 c\u2029"), "a b c");
  EXPECT_EQ(crash_field("plain"), "plain");
  EXPECT_EQ(crash_field(" \n "), "");
}

}  // namespace
}  // namespace velto::core
