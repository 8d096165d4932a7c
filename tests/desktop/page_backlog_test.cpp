// What one page may have waiting on the bridge WebSocket: a page that stops
// reading makes no new calls and is closed, a page that catches up gets every
// answer, and the program's memory stays near the bound meanwhile (the real
// `velto --browser` as a child, its resident memory read from /proc).
#include <gtest/gtest.h>
#include <sys/prctl.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>
#include <thread>

#include "core/runtime.h"
#include "core/sha256.h"
#include "desktop/browser_access.h"
#include "desktop/browser_host.h"
#include "desktop/onboarding_marker.h"
#include "files/chat_attachments.h"
#include "support/child_process.h"
#include "support/host_address.h"
#include "support/page_socket.h"
#include "support/temp_env.h"

namespace velto::desktop {
namespace {

using namespace std::chrono_literals;
using test::PageSocket;
constexpr std::size_t kMiB = 1024 * 1024;

nlohmann::json invoke(uint32_t id, const std::string& cmd, const nlohmann::json& args = nlohmann::json::object()) {
  return {{"t", "invoke"}, {"id", id}, {"cmd", cmd}, {"args", args}};
}

// A browser host in this process with a small bound and a fake dispatcher:
// "big" answers a text of `mib` MiB, "echo" its arguments. (Byte answers do
// not wait in this queue: the page fetches them, byte_transfers.h.)
class PageBacklogTest : public ::testing::Test {
 protected:
  void start(std::chrono::milliseconds stall) {
    BrowserHostOptions options;
    options.page_backlog = 16 * kMiB;
    options.page_stall = stall;
    auto started = BrowserHost::start(runtime.io(), runtime.blocking(), options, [](int) {});
    ASSERT_TRUE(started);
    host = std::move(*started);
    const std::string address = host->address();
    secret = address.substr(address.find("#secret=") + 8);
    host->set_dispatch([this](PageCall call) {
      if (call.name == "big") {
        ++big_calls;
        return call.answer(CallAnswer::json(std::string(call.args.value("mib", 1) * kMiB, 'b')));
      }
      call.answer(CallAnswer::json(call.args));
    });
  }
  void TearDown() override {
    if (host) host->stop();
    runtime.stop();
  }

  core::Runtime runtime{2, 2};
  std::unique_ptr<BrowserHost> host;
  std::string secret;
  std::atomic<int> big_calls{0};
};

TEST_F(PageBacklogTest, APageThatStopsReadingIsHeldBackThenClosedWhileAnotherIsServed) {
  start(300ms);
  PageSocket stalled(host->port(), secret);
  PageSocket other(host->port(), secret);
  for (uint32_t id = 1; id <= 50; ++id) stalled.send(invoke(id, "big", {{"mib", 4}}));
  EXPECT_EQ(other.call("echo", {{"still", "served"}})["ok"]["still"], "served");

  // The host gives the page up without it reading a byte.
  auto deadline = std::chrono::steady_clock::now() + 5s;
  while (host->pages().live_pages() > 1 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_EQ(host->pages().live_pages(), 1u);
  EXPECT_TRUE(stalled.closed_by_host(5s));
  // Calls stopped being read once 16 MiB waited: far fewer than were sent.
  EXPECT_LT(big_calls.load(), 20);
  EXPECT_EQ(other.call("echo", {{"after", true}})["ok"]["after"], true);
}

TEST_F(PageBacklogTest, APageThatCatchesUpGetsEveryAnswer) {
  start(60s);  // a reader slowed by a busy machine is still a reader
  PageSocket page(host->port(), secret);
  // 80 MiB asked for at once: reading pauses at 16 MiB and resumes as the page
  // reads. Calls run side by side, so answers may come in any order.
  for (uint32_t id = 1; id <= 20; ++id) page.send(invoke(id, "big", {{"mib", 4}}));
  std::set<uint32_t> answered;
  for (int n = 0; n < 20; ++n) {
    auto reply = page.next();
    ASSERT_EQ(reply.value("t", ""), "reply") << reply.dump().substr(0, 200);
    const auto id = reply["id"].get<uint32_t>();
    EXPECT_EQ(reply["ok"].get_ref<const std::string&>().size(), 4 * kMiB);
    EXPECT_TRUE(answered.insert(id).second) << "answered twice: " << id;
  }
  EXPECT_EQ(answered.size(), 20u);
  EXPECT_EQ(big_calls.load(), 20);
}

TEST_F(PageBacklogTest, PushesPastTwiceTheBoundCloseThePageAtOnce) {
  start(60s);  // far longer than the test: the close comes from the bound
  PageSocket page(host->port(), secret);
  page.send(invoke(1, "echo"));
  page.reply_to(1);
  std::string payload(kMiB, 'e');
  std::thread([&] {
    for (int i = 0; i < 48; ++i) host->emit("big-event", payload);
  }).join();
  EXPECT_TRUE(page.closed_by_host(5s));
}

// ---- the real program ---------------------------------------------------------

long resident_kib(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with("VmRSS:")) return std::stol(line.substr(6));
  }
  return 0;
}

using test::wait_for_address;

TEST(PageBacklogProgram, MemoryStaysNearTheBoundWithAPageThatStopsReading) {
  ::prctl(PR_SET_CHILD_SUBREAPER, 1);
  test::TempEnv env;
  env.set("OLLAMA_HOST", std::nullopt);
  ASSERT_TRUE(write_onboarding_done(true));
  // One 6 MiB attachment, read back 200 times: 1.2 GiB of answers if they all queued.
  std::string text(6 * kMiB, 'a');
  std::string id = core::sha256_hex(text);
  auto folder = files::chat_attachments_dir();
  ASSERT_TRUE(folder);
  std::filesystem::create_directories(*folder);
  ASSERT_TRUE(files::store_attachment(*folder, id, text));

  test::ChildProcess velto({VELTO_BINARY, "--browser"}, {{"KH_PAGE_STALL_MS", "1500"}});
  auto host = wait_for_address(velto);
  ASSERT_TRUE(host) << velto.output();
  PageSocket other(host->port, host->secret);
  EXPECT_EQ(other.call("read_chat_attachment", {{"id", id}})["ok"].get_ref<const std::string&>().size(), text.size());
  long before = resident_kib(velto.pid());

  PageSocket stalled(host->port, host->secret);
  for (uint32_t call = 1; call <= 200; ++call) stalled.send(invoke(call, "read_chat_attachment", {{"id", id}}));
  long peak = before;
  // The other page is answered throughout, until the stalled one is closed.
  auto deadline = std::chrono::steady_clock::now() + 20s;
  bool warned = false;
  while (!warned && std::chrono::steady_clock::now() < deadline) {
    auto reply = other.window("isVisible");
    EXPECT_TRUE(reply.contains("ok"));
    peak = std::max(peak, resident_kib(velto.pid()));
    warned = velto.wait_for_line("closed a page of window main", 50ms).has_value();
  }
  ASSERT_TRUE(warned) << velto.output();
  EXPECT_TRUE(stalled.closed_by_host(5s));
  // The bound (64 MiB), twice that before a page is closed at once, and the
  // answers being made on the blocking threads (a read, a copy and the JSON
  // text each): far below the 1.2 GiB asked for.
  EXPECT_LT((peak - before) / 1024, 400) << "peak growth in MiB";

  // Most of the memory goes back once the page is gone (what stays is the
  // blocking threads' arenas, not the page's queue).
  long after = resident_kib(velto.pid());
  for (auto until = std::chrono::steady_clock::now() + 5s;
       after - before > (peak - before) / 2 && std::chrono::steady_clock::now() < until;) {
    other.window("isVisible");
    after = resident_kib(velto.pid());
  }
  EXPECT_LT(after - before, (peak - before) / 2)
      << "growth left after the close: " << (after - before) / 1024 << " MiB of " << (peak - before) / 1024;
  EXPECT_EQ(other.call("read_chat_attachment", {{"id", id}})["ok"].get_ref<const std::string&>().size(), text.size());

  velto.signal(SIGTERM);
  EXPECT_EQ(velto.wait_exit(20s), 0);
}

}  // namespace
}  // namespace velto::desktop
