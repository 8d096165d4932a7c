// Every command of the table, called through the real browser host's bridge
// with an empty argument object and then with one argument of the wrong type:
// each call answers (an error is fine) and the program is still alive after
// all of them. One program serves the whole sweep.
#include <utility>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <csignal>
#include <mutex>
#include <optional>
#include <regex>
#include <string_view>
#include <thread>

#include <nlohmann/json.hpp>

#include "core/command_table.h"
#include "support/child_process.h"
#include "support/host_address.h"
#include "support/page_socket.h"
#include "support/loopback_port.h"
#include "support/temp_env.h"

namespace velto {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const std::string kLauncher = std::string(VELTO_SOURCE_DIR) + "/tests/support/launch_browser_host.sh";

// Commands whose whole job needs no argument, left out: an empty call would
// do that job. Every other command must refuse through its own argument
// readers what it cannot run without.
struct Excluded {
  std::string_view name;
  std::string_view reason;
};
constexpr Excluded kExcluded[] = {
    {"exit_app", "quits the program"},
    {"restart_after_update", "quits the program and starts it again"},
    {"self_migrate_stage", "stages a copy of the running program as the installed one"},
    {"self_migrate_finish", "replaces the installed program with the staged copy"},
    {"move_runtime_folder", "moves the runtime folder's contents"},
    {"log_reveal", "opens the log folder in the file manager"},
    {"install_lmstudio", "downloads and runs the LM Studio installer"},
    {"install_ollama", "downloads and runs the Ollama installer"},
    {"install_python", "downloads and installs the private Python"},
    {"start_ollama", "starts an Ollama server when one is installed"},
    {"start_comfyui", "starts ComfyUI when one is installed"},
    {"start_lmstudio_server", "starts LM Studio's server when LM Studio is installed"},
};

bool excluded(std::string_view name) {
  for (const auto& entry : kExcluded) {
    if (entry.name == name) return true;
  }
  return false;
}

// A value of a type no required argument reader takes: not text, not a whole
// number, not a boolean, not a sequence, map or record.
const nlohmann::json kWrongValue = -0.5;

// The key an "invalid args `key` for command ..." answer names, if any.
std::optional<std::string> named_key(const nlohmann::json& reply) {
  if (!reply.contains("err") || !reply["err"].is_string()) return std::nullopt;
  static const std::regex kKey(R"(^invalid args `([^`]+)` for command)");
  std::smatch match;
  const std::string& text = reply["err"].get_ref<const std::string&>();
  if (!std::regex_search(text, match, kKey)) return std::nullopt;
  return match[1].str();
}

// Kills the program when one call takes longer than its limit, so a command
// that never answers fails the sweep (the page's read then ends) instead of
// hanging it.
class CallWatchdog {
 public:
  explicit CallWatchdog(pid_t pid) : pid_(pid), thread_([this] { run(); }) {}
  ~CallWatchdog() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    wake_.notify_all();
    thread_.join();
  }
  void arm(std::chrono::steady_clock::duration limit) {
    std::lock_guard lock(mutex_);
    deadline_ = std::chrono::steady_clock::now() + limit;
    wake_.notify_all();
  }
  void disarm() {
    std::lock_guard lock(mutex_);
    deadline_.reset();
  }
  bool fired() {
    std::lock_guard lock(mutex_);
    return fired_;
  }

 private:
  void run() {
    std::unique_lock lock(mutex_);
    while (!stopping_) {
      if (!deadline_) {
        wake_.wait(lock);
      } else if (wake_.wait_until(lock, *deadline_) == std::cv_status::timeout && deadline_ &&
                 std::chrono::steady_clock::now() >= *deadline_) {
        fired_ = true;
        deadline_.reset();
        ::kill(pid_, SIGKILL);
      }
    }
  }

  pid_t pid_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::optional<std::chrono::steady_clock::time_point> deadline_;
  bool stopping_ = false;
  bool fired_ = false;
  std::thread thread_;
};

TEST(CommandSweep, EveryCommandAnswersEmptyAndWrongTypedArgumentsAndTheProgramLives) {
  test::TempEnv env;
  const fs::path root = env.root() / "host";
  fs::create_directories(root);
  test::ChildProcess velto({kLauncher, VELTO_BINARY, root.string()});
  auto address = test::wait_for_address(velto);
  ASSERT_TRUE(address) << velto.output();
  test::PageSocket page(address->port, address->secret);
  CallWatchdog watchdog(velto.pid());

  // Answers the reply, or a note of what went wrong instead.
  auto call = [&](const std::string& name, const nlohmann::json& args) -> std::optional<nlohmann::json> {
    watchdog.arm(15s);
    std::optional<nlohmann::json> reply;
    try {
      reply = page.call(name, args);
    } catch (const std::exception& e) {
      ADD_FAILURE() << name << " " << args.dump() << ": no answer (" << e.what() << ")"
                    << (watchdog.fired() ? ", still running after 15 s" : "");
    }
    watchdog.disarm();
    if (reply && !reply->contains("ok") && !reply->contains("err")) {
      ADD_FAILURE() << name << " " << args.dump() << ": neither a value nor an error: " << reply->dump();
    }
    return reply;
  };

  for (const auto& entry : kExcluded) {
    bool known = false;
    for (const auto& spec : core::command_specs()) known = known || spec.name == entry.name;
    EXPECT_TRUE(known) << entry.name << " is not a command of the table";
  }
  for (const auto& spec : core::command_specs()) {
    const std::string name(spec.name);
    if (excluded(name)) continue;
    auto empty = call(name, nlohmann::json::object());
    if (!empty) break;  // the program is gone: the failure names the command
    // The key the refusal named; a command that needs no key gets one it
    // does not read.
    nlohmann::json wrong = nlohmann::json::object();
    wrong[named_key(*empty).value_or("value")] = kWrongValue;
    auto wrong_reply = call(name, wrong);
    if (!wrong_reply) break;
  }

  auto time = call("get_current_time", nlohmann::json::object());
  ASSERT_TRUE(time);
  EXPECT_TRUE(time->contains("ok")) << time->dump();
  EXPECT_FALSE(velto.wait_exit(0ms)) << "the program ended during the sweep";

  page.close();
  velto.signal(SIGTERM);
  velto.wait_exit(10s);
  if (::testing::Test::HasFailure()) ADD_FAILURE() << "program output:\n" << velto.output();
}

// The one-piece proxy calls run their bodies through the bridge (a refused
// scheme and a closed loopback port): each answers and the program lives.
TEST(CommandSweep, ProxyCallsThroughTheBridgeAnswerAndTheProgramLives) {
  test::TempEnv env;
  const fs::path root = env.root() / "host";
  fs::create_directories(root);
  test::ChildProcess velto({kLauncher, VELTO_BINARY, root.string()});
  auto address = test::wait_for_address(velto);
  ASSERT_TRUE(address) << velto.output();
  test::PageSocket page(address->port, address->secret);
  for (const std::string command : {"proxy_localhost", "proxy_localhost_stream"}) {
    for (const std::string& url : {std::string("file:///x"), "http://127.0.0.1:" + std::to_string(test::unused_loopback_port()) + "/"}) {
      nlohmann::json reply;
      try {
        reply = page.call(command, {{"url", url}});
      } catch (const std::exception& e) {
        FAIL() << command << " " << url << ": no answer (" << e.what() << ")\n" << velto.output();
      }
      EXPECT_TRUE(reply.contains("err")) << command << " " << url << ": " << reply.dump();
    }
  }
  EXPECT_TRUE(page.call("get_current_time").contains("ok"));
  EXPECT_FALSE(velto.wait_exit(0ms)) << velto.output();
}

}  // namespace
}  // namespace velto
