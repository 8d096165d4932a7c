// The shell's spawn, write and kill operations end to end: the real program as
// a browser host, pages speaking the bridge protocol, and a stand-in "npx" on
// the host's PATH whose first argument picks what it does.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <deque>
#include <map>
#include <fstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "desktop/shell_processes.h"
#include "support/child_process.h"
#include "support/host_address.h"
#include "support/page_socket.h"
#include "support/temp_env.h"

namespace velto {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;

TEST(CompleteUtf8Prefix, HoldsBackOnlyAnUnfinishedLastCharacter) {
  struct Case {
    std::string bytes;
    std::size_t whole;
  };
  const Case cases[] = {
      {"", 0},
      {"abc", 3},
      {"a\xc3", 1},                 // é cut after its lead byte
      {"a\xc3\xa9", 3},             // é whole
      {"\xe2\x82", 0},              // € cut after two of three bytes
      {"x\xf0\x9f\x98", 1},         // an emoji cut after three of four
      {"x\xf0\x9f\x98\x80", 5},     // the emoji whole
      {"a\xff", 2},                 // an invalid byte is the decoder's to replace
      {"\xe2" "A", 2},              // a broken sequence is not waited for
      {"\x80\x80\x80\x80\x80", 5},  // stray continuation bytes
  };
  for (const auto& c : cases) {
    EXPECT_EQ(desktop::complete_utf8_prefix(c.bytes), c.whole) << json(c.bytes.size()).dump();
  }
}

const std::string kShellLauncher = std::string(VELTO_SOURCE_DIR) + "/tests/support/launch_browser_host.sh";

// The stand-in "npx": its first argument names a behaviour.
constexpr const char* kStandInNpx = R"(#!/bin/bash
case "$1" in
  echo) while IFS= read -r line; do printf 'got %s\n' "$line"; done; exit 3 ;;
  split) printf 'a\xc3'; sleep 0.3; printf '\xa9b\n'; printf 'warned\n' >&2; exit 0 ;;
  tree) sleep 300 & echo "grandchild $!"; wait ;;
  env) printf '%s|%s\n' "$STAND_IN_VALUE" "$PWD" ;;
  sleep) exec sleep 300 ;;
esac
)";

bool process_gone(int pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  if (!stat) return true;
  std::string text((std::istreambuf_iterator<char>(stat)), {});
  auto close = text.rfind(')');
  return close != std::string::npos && close + 2 < text.size() && text[close + 2] == 'Z';
}

bool wait_gone(int pid, std::chrono::milliseconds limit) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (process_gone(pid)) return true;
    std::this_thread::sleep_for(50ms);
  }
  return process_gone(pid);
}

// What a page received from one process up to its close message.
struct ProcessOutput {
  std::string out;
  std::string err;
  int out_pieces = 0;
  json close;
};

class ShellProcessesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root = env.root() / "host";
    fs::create_directories(root);
    bin = env.root() / "bin";
    fs::create_directories(bin);
    std::ofstream(bin / "npx") << kStandInNpx;
    fs::permissions(bin / "npx", fs::perms::owner_all);
    std::string path = bin.string() + ":" + std::getenv("PATH");
    velto = std::make_unique<test::ChildProcess>(std::vector<std::string>{kShellLauncher, VELTO_BINARY, root.string()},
                                                 std::map<std::string, std::string>{{"PATH", path}});
    address = test::wait_for_address(*velto);
    ASSERT_TRUE(address) << velto->output();
  }
  void TearDown() override {
    if (velto) {
      velto->signal(SIGTERM);
      velto->wait_exit(10s);
      if (HasFailure()) ADD_FAILURE() << "program output:\n" << velto->output();
    }
  }

  std::unique_ptr<test::PageSocket> open_page(const std::string& label = "main") {
    return std::make_unique<test::PageSocket>(address->port, address->secret, label);
  }

  // Process messages that came while a reply was awaited are kept for next().
  json request(test::PageSocket& page, json message) {
    std::uint64_t id = ++last_id;
    message["id"] = id;
    page.send(message);
    for (;;) {
      auto answer = page.next();
      if (answer.value("t", "") == "reply" && answer["id"] == id) return answer;
      if (answer.value("t", "") == "proc") kept[&page].push_back(answer);
    }
  }

  json next(test::PageSocket& page) {
    auto& queue = kept[&page];
    if (queue.empty()) return page.next();
    json message = queue.front();
    queue.pop_front();
    return message;
  }

  json spawn(test::PageSocket& page, std::vector<std::string> args, json extra = json::object()) {
    json message = {{"t", "spawn"}, {"program", "npx"}, {"args", args}};
    message.update(extra);
    return request(page, message);
  }

  ProcessOutput collect(test::PageSocket& page, int pid) {
    ProcessOutput output;
    for (;;) {
      auto message = next(page);
      if (message.value("t", "") != "proc" || message["pid"] != pid) continue;
      if (message.contains("close")) {
        output.close = message["close"];
        return output;
      }
      if (message["stream"] == "stdout") {
        output.out += message["data"].get<std::string>();
        ++output.out_pieces;
      } else {
        output.err += message["data"].get<std::string>();
      }
    }
  }

  test::TempEnv env;
  fs::path root;
  fs::path bin;
  std::unique_ptr<test::ChildProcess> velto;
  std::optional<test::HostAddress> address;
  std::uint64_t last_id = 0;
  std::map<test::PageSocket*, std::deque<json>> kept;
};

TEST_F(ShellProcessesTest, RefusalsComeFirstAndStartNothing) {
  auto main_page = open_page();
  auto onboarding = open_page("onboarding");
  const std::string scope = "\" is not allowed: only npx, npx.cmd and uvx may be spawned.";
  struct Case {
    test::PageSocket* page;
    json message;
    std::string error;
  };
  const Case cases[] = {
      {main_page.get(), {{"t", "spawn"}, {"program", "node"}, {"args", {"-e", "1"}}},
       "Starting the program \"node" + scope},
      {main_page.get(), {{"t", "spawn"}, {"program", "NPX.cmd"}}, "Starting the program \"NPX.cmd" + scope},
      {main_page.get(), {{"t", "spawn"}, {"program", bin.string() + "/npx"}},
       "Starting the program \"" + bin.string() + "/npx" + scope},
      {onboarding.get(), {{"t", "spawn"}, {"program", "npx"}, {"args", {"sleep"}}},
       "The spawn a process operation is not allowed for the window \"onboarding\"."},
      {onboarding.get(), {{"t", "write"}, {"pid", 1}, {"data", "x"}},
       "The write to a process operation is not allowed for the window \"onboarding\"."},
      {onboarding.get(), {{"t", "kill"}, {"pid", 1}},
       "The kill a process operation is not allowed for the window \"onboarding\"."},
      {main_page.get(), {{"t", "kill"}, {"pid", 1}},
       "The process 1 is not running or was not started by this page."},
      {main_page.get(), {{"t", "write"}, {"pid", 1}, {"data", "x"}},
       "The process 1 is not running or was not started by this page."},
  };
  for (const auto& c : cases) {
    auto reply = request(*c.page, c.message);
    EXPECT_EQ(reply.value("err", ""), c.error) << c.message.dump() << " → " << reply.dump();
  }
  auto uvx = request(*main_page, {{"t", "spawn"}, {"program", "uvx"}, {"args", {"mcp-server-time"}}});
  EXPECT_TRUE(uvx.value("err", "").starts_with("Could not start \"uvx\": ")) << uvx.dump();
}

TEST_F(ShellProcessesTest, InputOutputAndCloseReachOnlyTheSpawningPage) {
  auto page = open_page();
  auto other = open_page();
  auto started = spawn(*page, {"echo"});
  ASSERT_TRUE(started.contains("ok")) << started.dump();
  int pid = started["ok"]["pid"];

  const std::string not_ours = "The process " + std::to_string(pid) + " is not running or was not started by this page.";
  EXPECT_EQ(request(*other, {{"t", "write"}, {"pid", pid}, {"data", "x\n"}}).value("err", ""), not_ours);
  EXPECT_EQ(request(*other, {{"t", "kill"}, {"pid", pid}}).value("err", ""), not_ours);

  EXPECT_TRUE(request(*page, {{"t", "write"}, {"pid", pid}, {"data", "one\n"}}).contains("ok"));
  EXPECT_TRUE(request(*page, {{"t", "write"}, {"pid", pid}, {"data", "två\n"}}).contains("ok"));
  std::string seen;
  while (seen.find("got två\n") == std::string::npos) {
    auto message = next(*page);
    if (message.value("t", "") == "proc" && message.contains("data")) seen += message["data"].get<std::string>();
  }
  EXPECT_EQ(seen, "got one\ngot två\n");
  EXPECT_TRUE(request(*page, {{"t", "kill"}, {"pid", pid}}).contains("ok"));
  auto rest = collect(*page, pid);
  EXPECT_EQ(rest.close, json({{"code", nullptr}, {"signal", 9}}));
  EXPECT_TRUE(request(*page, {{"t", "write"}, {"pid", pid}, {"data", "late\n"}}).contains("err"));

  // The other page heard nothing of it.
  EXPECT_TRUE(kept[other.get()].empty());
  std::uint64_t id = ++last_id;
  other->send({{"t", "kill"}, {"id", id}, {"pid", pid}});
  for (;;) {
    auto message = other->next();
    EXPECT_NE(message.value("t", ""), "proc") << message.dump();
    if (message.value("t", "") == "reply" && message["id"] == id) break;
  }
}

TEST_F(ShellProcessesTest, SplitCharactersArriveWholeAndTheCloseComesLast) {
  auto page = open_page();
  auto started = spawn(*page, {"split"});
  ASSERT_TRUE(started.contains("ok")) << started.dump();
  auto output = collect(*page, started["ok"]["pid"]);
  EXPECT_EQ(output.out, "a\xc3\xa9" "b\n");
  EXPECT_EQ(output.err, "warned\n");
  EXPECT_EQ(output.close, json({{"code", 0}, {"signal", nullptr}}));
}

TEST_F(ShellProcessesTest, EnvironmentAndFolderAreTheGivenOnes) {
  auto page = open_page();
  auto folder = env.root() / "work here";
  fs::create_directories(folder);
  auto started = spawn(*page, {"env"}, {{"env", {{"STAND_IN_VALUE", "given"}}}, {"cwd", folder.string()}});
  ASSERT_TRUE(started.contains("ok")) << started.dump();
  auto output = collect(*page, started["ok"]["pid"]);
  EXPECT_EQ(output.out, "given|" + folder.string() + "\n");
  EXPECT_EQ(output.close["code"], 0);
}

TEST_F(ShellProcessesTest, APageThatGoesAwayTakesItsProcessTreesWithIt) {
  auto page = open_page();
  auto started = spawn(*page, {"tree"});
  ASSERT_TRUE(started.contains("ok")) << started.dump();
  int pid = started["ok"]["pid"];
  std::string line;
  while (line.find('\n') == std::string::npos) {
    auto message = next(*page);
    if (message.value("t", "") == "proc" && message.contains("data")) line += message["data"].get<std::string>();
  }
  int grandchild = std::stoi(line.substr(line.find(' ') + 1));
  EXPECT_FALSE(process_gone(pid));
  EXPECT_FALSE(process_gone(grandchild));
  page->close();
  EXPECT_TRUE(wait_gone(pid, 10s));
  EXPECT_TRUE(wait_gone(grandchild, 10s));
}

}  // namespace
}  // namespace velto
