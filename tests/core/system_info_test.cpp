#include "app/system_info.h"

#include <sched.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>
#include <gtest/gtest.h>

#include "core/dispatcher.h"
#include "core/runtime.h"
#include "dispatch_fixture.h"
#include "support/child_process.h"
#include "support/program_table.h"
#include "support/temp_env.h"

namespace velto::core {
using namespace velto::app;
namespace {

namespace fs = std::filesystem;

void write_script(const fs::path& path, const std::string& body) {
  std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
  fs::permissions(path, fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read);
}

TEST(CurrentTime, OffsetsFollowTheTimeZoneInForceAtTheInstant) {
  struct Case {
    const char* tz;
    std::time_t instant;
    int offset;
    const char* zone;
  };
  const std::time_t january = 1768478400;  // 2026-01-15 12:00:00 UTC
  const std::time_t july = 1784116800;     // 2026-07-15 12:00:00 UTC
  const Case cases[] = {
      {"UTC", january, 0, "+0000"},
      {"America/New_York", january, -300, "-0500"},
      {"America/New_York", july, -240, "-0400"},
      {"Asia/Kolkata", january, 330, "+0530"},
  };
  test::TempEnv env;
  for (const auto& c : cases) {
    env.set("TZ", c.tz);
    const auto reply = current_time_reply(c.instant);
    EXPECT_EQ(reply["timezone_offset"], c.offset) << c.tz;
    EXPECT_EQ(reply["timezone"], c.zone) << c.tz;
    EXPECT_EQ(reply["unix"], static_cast<int64_t>(c.instant));
  }
  env.set("TZ", "Asia/Kolkata");
  const auto reply = current_time_reply(january);
  EXPECT_EQ(reply["iso_utc"], "2026-01-15T12:00:00Z");
  EXPECT_EQ(reply["iso_local"], "2026-01-15 17:30:00");
}

TEST(ProcessList, KeepsTheFiftyLargestStableByMemory) {
  std::vector<ProcessFact> facts;
  for (uint32_t i = 0; i < 60; ++i) facts.push_back({"p" + std::to_string(i), i + 1, (i % 3) * 100u, 1.0});
  facts.push_back({"nan", 999, 500, std::nan("")});
  const auto reply = process_list_reply(facts);
  ASSERT_EQ(reply["count"], 50);
  ASSERT_EQ(reply["processes"].size(), 50u);
  EXPECT_EQ(reply["processes"][0]["name"], "nan");
  EXPECT_TRUE(reply["processes"][0]["cpu"].is_null());
  // Equal memory keeps the input order: p2 (200) comes before p5 (200).
  EXPECT_EQ(reply["processes"][1]["name"], "p2");
  EXPECT_EQ(reply["processes"][2]["name"], "p5");
  for (size_t i = 1; i < 50; ++i) {
    EXPECT_GE(reply["processes"][i - 1]["memory"].get<uint64_t>(),
              reply["processes"][i]["memory"].get<uint64_t>());
  }
}

TEST(ProcessList, ReadsTheRealProcessTable) {
  // Sixty more processes than the list may hold.
  std::vector<std::unique_ptr<velto::test::ChildProcess>> sleepers;
  for (int i = 0; i < 60; ++i) {
    sleepers.push_back(std::make_unique<velto::test::ChildProcess>(std::vector<std::string>{"sleep", "60"}));
  }
  const auto reply = process_list_reply();
  EXPECT_EQ(reply["count"], 50);
  ASSERT_EQ(reply["processes"].size(), 50u);
  for (size_t i = 1; i < 50; ++i) {
    EXPECT_GE(reply["processes"][i - 1]["memory"].get<uint64_t>(),
              reply["processes"][i]["memory"].get<uint64_t>());
  }
  const auto info = system_info_reply();
  EXPECT_EQ(info["os"], "linux");
  EXPECT_GT(info["totalMemory"].get<uint64_t>(), 0u);
  EXPECT_GT(info["cpuCount"].get<uint32_t>(), 0u);
}

TEST(GpuMemory, LargestTotalWinsAndBadLinesAreSkipped) {
  struct Case {
    const char* output;
    std::optional<std::pair<double, double>> expected;
  };
  const Case cases[] = {
      {"8192, 4000\n24576, 20000\n", std::pair{24.0, 19.5}},
      {"garbage\n8192, 4000\n", std::pair{8.0, 3.9}},
      {"8192, x\n", std::pair{8.0, 0.0}},
      {"8192, 100\n8192, 5000\n", std::pair{8.0, 0.1}},  // first wins on ties
      {"\n  \n", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto parsed = parse_gpu_memory_lines(c.output);
    ASSERT_EQ(parsed.has_value(), c.expected.has_value()) << c.output;
    if (parsed) {
      EXPECT_DOUBLE_EQ(parsed->total_gb, c.expected->first) << c.output;
      EXPECT_DOUBLE_EQ(parsed->free_gb, c.expected->second) << c.output;
    }
  }
  EXPECT_DOUBLE_EQ(round_one_decimal(0.25), 0.3);
  EXPECT_DOUBLE_EQ(round_one_decimal(-0.25), -0.3);
}

TEST(HostFacts, AskTheGraphicsToolAndGiveUpOnAHangingOne) {
  test::TempEnv env;
  const fs::path bin = env.root() / "bin";
  fs::create_directories(bin);
  write_script(bin / "nvidia-smi", "echo '8192, 4000'; echo '24576, 20000'");
  write_script(bin / "hangs", "echo $$ > \"" + (env.root() / "pid").string() + "\"; exec sleep 30");

  HostFactsOptions options;
  options.nvidia_smi = (bin / "nvidia-smi").string();
  auto facts = collect_host_facts(options);
  ASSERT_TRUE(facts.gpu.has_value());
  EXPECT_DOUBLE_EQ(facts.gpu->total_gb, 24.0);
  EXPECT_DOUBLE_EQ(facts.gpu->free_gb, 19.5);
  const auto host = host_facts_json(facts);
  EXPECT_EQ(host.begin().key(), "os");
  EXPECT_EQ(host["os"], "linux");
  EXPECT_NE(host["os_version"].get<std::string>().find(" ("), std::string::npos);

  options.nvidia_smi = (bin / "missing").string();
  EXPECT_FALSE(collect_host_facts(options).gpu.has_value());
  EXPECT_TRUE(host_facts_json(collect_host_facts(options))["vram_total_gb"].is_null());

  options.nvidia_smi = (bin / "hangs").string();
  options.gpu_timeout = std::chrono::milliseconds(300);
  EXPECT_FALSE(collect_host_facts(options).gpu.has_value());
  std::ifstream pid_file(env.root() / "pid");
  int pid = 0;
  pid_file >> pid;
  ASSERT_GT(pid, 0);
  EXPECT_FALSE(fs::exists("/proc/" + std::to_string(pid) + "/stat")) << "the tool still runs";
}

// Bytes that pass a check of continuation bits but are not UTF-8: an
// overlong "/" (C0 AF) and a UTF-16 surrogate written as UTF-8 (ED A0 80).
const std::string kIllFormed = "\xC0\xAF\xED\xA0\x80";
// Each maximal ill-formed subpart of those bytes is one U+FFFD: five.
const std::string kReplaced =
    "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD";

// A forked child named "velto-" + kIllFormed that holds enough touched memory
// to rank among the largest processes the list keeps.
class IllNamedChild {
 public:
  IllNamedChild() {
    int ready[2];
    if (::pipe(ready) != 0) return;
    const std::string name = "velto-" + kIllFormed;  // made before fork: the child only calls the system
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(ready[0]);
      ::prctl(PR_SET_NAME, name.c_str());
      void* block = ::mmap(nullptr, kResident, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
      if (block != MAP_FAILED) std::memset(block, 1, kResident);
      (void)!::write(ready[1], "r", 1);
      ::pause();
      ::_exit(0);
    }
    ::close(ready[1]);
    char byte = 0;
    started_ = pid_ > 0 && ::read(ready[0], &byte, 1) == 1;
    ::close(ready[0]);
  }
  ~IllNamedChild() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  bool started() const { return started_; }
  pid_t pid() const { return pid_; }

 private:
  static constexpr size_t kResident = 192u << 20;
  pid_t pid_ = -1;
  bool started_ = false;
};

class IllFormedNamesTest : public ::testing::Test {
 protected:
  CommandAnswer call(const std::string& name) {
    test::AnswerLog log;
    dispatch_call(dispatcher_, test::make_call(name, nlohmann::json::object(), log));
    EXPECT_TRUE(log.wait_for(1));
    return log.answers().at(0);
  }

  test::TempEnv env_;
  app::AppState state_{app::AppStateInit{}};
  test::ProgramTable program_{state_};
  Runtime runtime_{1, 1};
  Dispatcher dispatcher_{program_.table, runtime_};
};

TEST_F(IllFormedNamesTest, ProcessListReplacesBadBytesOfAProcessName) {
  IllNamedChild child;
  ASSERT_TRUE(child.started());
  auto reply = call("process_list");
  ASSERT_TRUE(reply) << reply.error();
  EXPECT_NO_THROW((void)reply->dump());
  std::optional<std::string> name;
  for (const auto& process : (*reply)["processes"]) {
    if (process["pid"] == child.pid()) name = process["name"].get<std::string>();
  }
  ASSERT_TRUE(name) << "the child is not among the listed processes";
  EXPECT_EQ(*name, "velto-" + kReplaced);
}

TEST_F(IllFormedNamesTest, SystemInfoReplacesBadBytesOfTheHostName) {
  // The host name is changed in a UTS namespace of one thread only, which
  // ends with it; system_info runs inside the call, on that thread.
  std::optional<CommandAnswer> reply;
  bool isolated = false;
  std::thread([&] {
    if (::unshare(CLONE_NEWUTS) != 0) return;
    const std::string host = "velto-" + kIllFormed;
    if (::sethostname(host.data(), host.size()) != 0) return;
    isolated = true;
    reply = call("system_info");
  }).join();
  if (!isolated) GTEST_SKIP() << "no UTS namespace of its own here (needs CAP_SYS_ADMIN)";
  ASSERT_TRUE(reply && *reply) << (reply ? reply->error() : "no answer");
  EXPECT_NO_THROW((void)(*reply)->dump());
  EXPECT_EQ((**reply)["hostname"], "velto-" + kReplaced);
}

}  // namespace
}  // namespace velto::core
