// The remote server as the program runs it: port 11435 on 0.0.0.0, the LAN
// address from the default route, a phone on the local network and the
// machine's host name. None of that may meet the real network or the real
// host name, so the test runs itself again inside private network and UTS
// namespaces, with a veth pair on TEST-NET addresses (192.0.2.1 for this
// machine, 192.0.2.2 for the phone) carrying the default route.
//
// Also here: a client sending its head one byte at a time is cut off at the
// head deadline (shortened through the server's limits).
#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <cstdlib>
#include <fstream>
#include <iostream>

#include "process/bg_task.h"
#include "remote/lifecycle.h"
#include "netns_rerun.h"
#include "remote_fixture.h"
#include "support/child_process.h"
#include "support/host_address.h"
#include "support/page_socket.h"

namespace velto::remote::test {
namespace {

namespace asio = boost::asio;

class RemoteNetnsTest : public RemoteTest {};

void set_host_name(const std::string& name) { ASSERT_EQ(::sethostname(name.data(), name.size()), 0); }

TEST_F(RemoteNetnsTest, ProgramPortLanPhoneAndHostName) {
  if (ran_in_namespaces("RemoteNetnsTest.ProgramPortLanPhoneAndHostName")) return;

  state.remote_services.port = 11435;
  set_host_name("box.local");
  auto started = start();
  EXPECT_EQ(started["port"], 11435);
  EXPECT_EQ(started["lanUrl"], "http://192.0.2.1:11435");
  EXPECT_EQ(started["mobileUrl"], "http://192.0.2.1:11435/mobile");

  // The phone on the local network: forwarding headers from it are ignored.
  auto paired = pair_from("192.0.2.2", passcode(), {"-H", "x-real-ip: 10.9.9.9"});
  ASSERT_EQ(paired.status, 200) << paired.body;
  const std::string token = json::parse(paired.body)["token"];
  auto devices = *call("remote_connected_devices");
  ASSERT_EQ(devices.size(), 1u);
  EXPECT_EQ(devices[0]["ip"], "192.0.2.2");

  // Host names as the phone page shows them.
  const std::pair<std::string, std::string> names[] = {
      {"box.local", "box"}, {"box.LOCAL", "box.LOCAL"}, {std::string(60, 'h'), std::string(48, 'h')}};
  for (const auto& [name, shown] : names) {
    set_host_name(name);
    auto full = get("/remote-api/status/full", token);
    EXPECT_EQ(json::parse(full.body)["hostname"], shown) << name;
  }

  // The Host guard knows the LAN address and the machine's name.
  set_host_name("box.local");
  const std::pair<std::string, int> hosts[] = {{"192.0.2.1:11435", 200},   {"127.0.0.1:11435", 200},
                                               {"localhost:11435", 200},   {"box:11435", 200},
                                               {"box.local:11435", 200},   {"attacker.example", 403}};
  for (const auto& [host, status] : hosts) {
    EXPECT_EQ(request("GET", "/remote-api/status", {{"host", host}}).status, status) << host;
  }

  // Another program holding the port: the start fails and nothing runs.
  ASSERT_TRUE(call("stop_remote_server"));
  velto::test::ChildProcess holder({"/usr/bin/socat", "TCP-LISTEN:11435,bind=0.0.0.0,reuseaddr", "-"});
  for (int i = 0; i < 100; ++i) {
    if (velto::test::ChildProcess({"/bin/sh", "-c", "/usr/bin/ss -ltn | grep -q ':11435 '"})
            .wait_exit(std::chrono::seconds(5)) == 0) {
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  auto refused = call("start_remote_server");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(),
            "Could not bind 0.0.0.0:11435: Address already in use. Another instance may be running — try Stop first.");
  auto status = *call("remote_server_status");
  EXPECT_EQ(status["running"], false);
  EXPECT_EQ(status["passcode"], "");
  EXPECT_EQ(status["passcodeExpiresAt"], 0);
}

// The commands through the real program's browser host, as the desktop
// interface sends them.
TEST(RemoteBrowserHost, CommandsThroughThePageBridge) {
  if (ran_in_namespaces("RemoteBrowserHost.CommandsThroughThePageBridge")) return;
  velto::test::TempEnv env;
  auto root = env.root() / "host";
  std::filesystem::create_directories(root);
  velto::test::ChildProcess velto(
      {std::string(VELTO_SOURCE_DIR) + "/tests/support/launch_browser_host.sh", VELTO_BINARY, root.string()});
  auto address = velto::test::wait_for_address(velto);
  ASSERT_TRUE(address) << velto.output();
  velto::test::PageSocket page(address->port, address->secret);

  auto started = page.call("start_remote_server", {{"model", "tiny"}});
  ASSERT_TRUE(started.contains("ok")) << started.dump();
  EXPECT_EQ(started["ok"]["port"], 11435);
  EXPECT_EQ(started["ok"]["lanUrl"], "http://192.0.2.1:11435");
  const std::string code = started["ok"]["passcode"];

  auto status = page.call("remote_server_status")["ok"];
  EXPECT_EQ(status["running"], true);
  EXPECT_EQ(status["passcode"], code);
  EXPECT_EQ(status["tunnelActive"], false);
  auto qr = page.call("remote_qr_code")["ok"];
  EXPECT_EQ(qr["url"], "http://192.0.2.1:11435/mobile");
  EXPECT_FALSE(qr["qr_png_base64"].get<std::string>().empty());

  EXPECT_EQ(page.call("set_remote_permissions", {{"permissions", {true, false, true}}})["ok"], nullptr);
  EXPECT_EQ(page.call("remote_server_status")["ok"]["permissions"],
            json({{"downloads", false}, {"filesystem", true}, {"process_control", true}, {"shell", false}}));
  EXPECT_EQ(page.call("remote_connected_devices")["ok"], json::array());

  // A phone pairs over the LAN address; the desktop sees it.
  velto::test::ChildProcess phone({"/usr/bin/curl", "-s", "--max-time", "10", "--interface", "192.0.2.2", "-H",
                                   "content-type: application/json", "--data", json{{"passcode", code}}.dump(),
                                   "http://192.0.2.1:11435/remote-api/auth"});
  phone.wait_exit(std::chrono::seconds(15));
  ASSERT_NE(phone.output().find("token"), std::string::npos) << phone.output();
  auto devices = page.call("remote_connected_devices")["ok"];
  ASSERT_EQ(devices.size(), 1u);
  EXPECT_EQ(devices[0]["ip"], "192.0.2.2");

  EXPECT_EQ(page.call("tunnel_status")["ok"], json({{"active", false}, {"url", nullptr}}));
  EXPECT_EQ(page.call("stop_remote_server")["ok"], nullptr);
  EXPECT_EQ(page.call("remote_qr_code")["err"], "Remote server not running");
  velto.signal(SIGTERM);
  velto.wait_exit(std::chrono::seconds(10));
}

// A child started while the server runs keeps none of its sockets, so a stop
// and a start bind again at once.
TEST_F(RemoteTest, ChildrenHoldNoServerSocket) {
  start();
  const auto pid_file = env.root() / "task.pid";
  auto task = process::shell_task_start(
      {{"command", "echo $$ > " + pid_file.string() + "; exec sleep 30"}, {"shell", "bash"}});
  ASSERT_TRUE(task) << task.error().message;
  std::string pid;
  for (int i = 0; i < 250 && pid.empty(); ++i) {
    std::ifstream(pid_file) >> pid;
    if (pid.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_FALSE(pid.empty());
  int descriptors = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/" + pid + "/fd")) {
    ++descriptors;
    std::error_code error;
    auto target = std::filesystem::read_symlink(entry.path(), error).string();
    EXPECT_EQ(target.rfind("socket:", 0), std::string::npos) << entry.path() << " -> " << target;
  }
  EXPECT_GT(descriptors, 0);
  ASSERT_TRUE(call("stop_remote_server"));
  start();
  process::shell_task_kill({{"id", (*task)["id"]}});
}

TEST_F(RemoteTest, SlowHeadIsCutOffAtTheHeadDeadline) {
  RemoteServerLimits limits;
  limits.head_timeout = std::chrono::milliseconds(1500);
  auto started = asio::co_spawn(runtime.io(), start_remote_server(nullptr, RemoteMembers(state), {}, limits),
                                asio::use_future)
                     .get();
  ASSERT_TRUE(started) << started.error().message;

  asio::io_context io;
  asio::ip::tcp::socket socket(io);
  socket.connect({asio::ip::make_address("127.0.0.1"), port()});
  const std::string head = "GET /remote-api/status HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  const auto began = std::chrono::steady_clock::now();
  bool cut = false;
  for (char byte : head) {
    boost::system::error_code ec;
    asio::write(socket, asio::buffer(&byte, 1), ec);
    // A closed connection shows as a failed write or as the end of the stream.
    char probe;
    ssize_t got = ::recv(socket.native_handle(), &probe, 1, MSG_DONTWAIT);
    if (ec || got == 0) {
      cut = true;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
  }
  EXPECT_TRUE(cut) << "the whole head was taken at one byte per 250 ms";
  EXPECT_GE(std::chrono::steady_clock::now() - began, std::chrono::milliseconds(1500));
}

}  // namespace
}  // namespace velto::remote::test
