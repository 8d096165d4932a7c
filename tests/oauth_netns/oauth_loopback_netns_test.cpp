// The sign-in listener on its fixed ports 17872-17874, each test process in
// a private network namespace so the ports are its own.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <chrono>
#include <future>
#include <thread>

#include "agent/oauth_loopback.h"
#include "support/net_namespace.h"

namespace velto::agent {
namespace {

std::optional<std::string>& namespace_failure() {
  static std::optional<std::string> failure;
  return failure;
}

class PrivateNetwork : public ::testing::Environment {
 public:
  void SetUp() override { namespace_failure() = test::enter_private_network({}, {{"127.0.0.1", "localhost"}}); }
};

const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new PrivateNetwork);

// Sends `bytes` to the port and answers everything read until the close.
std::string talk(uint16_t port, const std::string& bytes, std::chrono::milliseconds pause = {}) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return "connect failed";
  }
  std::this_thread::sleep_for(pause);
  if (!bytes.empty()) (void)::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
  std::string reply;
  char buffer[4096];
  ssize_t n = 0;
  while ((n = ::recv(fd, buffer, sizeof buffer, 0)) > 0) reply.append(buffer, static_cast<size_t>(n));
  ::close(fd);
  return reply;
}

std::string callback(uint16_t port, const std::string& query) {
  return "GET /callback?" + query + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n\r\n";
}

// Holds a port the way another program would.
struct PortHolder {
  explicit PortHolder(uint16_t port) {
    fd = ::socket(AF_INET, SOCK_STREAM, 0);
    // Earlier tests leave connections in TIME_WAIT on these ports; a
    // listening holder still keeps every other listener off.
    const int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    EXPECT_EQ(::listen(fd, 1), 0);
  }
  ~PortHolder() { ::close(fd); }
  int fd = -1;
};

class OauthLoopback : public ::testing::Test {
 protected:
  void SetUp() override {
    if (namespace_failure()) GTEST_SKIP() << "no private network namespace here: " << *namespace_failure();
    for (int i = 0; i < 2; ++i) threads.emplace_back([this] { io.run(); });
  }
  void TearDown() override {
    // Listeners still open close with the io context at the fixture's end.
    guard.reset();
    io.stop();
    for (auto& thread : threads) thread.join();
  }
  core::Result<uint16_t> start_sync(OauthPending& state) {
    return boost::asio::co_spawn(io, oauth_start(state), boost::asio::use_future).get();
  }
  std::future<core::Result<std::string>> wait_async(uint16_t port, std::chrono::milliseconds bound) {
    return boost::asio::co_spawn(io, oauth_wait_for(pending, port, bound), boost::asio::use_future);
  }

  boost::asio::io_context io;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> guard{io.get_executor()};
  std::vector<std::thread> threads;
  OauthPending pending;
};

TEST_F(OauthLoopback, RedirectReachesTheWaiter) {
  const uint16_t port = start_sync(pending).value();
  EXPECT_EQ(port, 17872);
  auto waiting = wait_async(port, std::chrono::seconds(20));
  // Refused requests get the waiting page, and the listener goes on.
  const std::string refused = talk(port, "GET /favicon.ico HTTP/1.1\r\nHost: 127.0.0.1:17872\r\n\r\n");
  EXPECT_TRUE(refused.starts_with("HTTP/1.1 404 Not Found\r\n")) << refused;
  EXPECT_TRUE(refused.ends_with("start the sign-in again from Velto AI.</p></body></html>"));
  const std::string silent = talk(port, "", std::chrono::milliseconds(0));
  EXPECT_TRUE(silent.starts_with("HTTP/1.1 404 Not Found\r\n")) << silent;
  // A head of 16384 bytes without a blank line is judged as it is (all of
  // it read, so the close sends no reset).
  std::string head = "GET /callback?code=1 HTTP/1.1\r\nHost: 127.0.0.1:17872\r\nOrigin: x\r\nX: ";
  head += std::string(16384 - head.size(), 'a');
  const std::string huge = talk(port, head);
  EXPECT_TRUE(huge.starts_with("HTTP/1.1 404 Not Found\r\n")) << huge.substr(0, 40);

  const std::string accepted = talk(port, callback(port, "code=abc&state=x"));
  EXPECT_TRUE(accepted.starts_with("HTTP/1.1 200 OK\r\n")) << accepted;
  EXPECT_NE(accepted.find("Signed in"), std::string::npos);
  EXPECT_EQ(waiting.get().value(), "code=abc&state=x");
  EXPECT_EQ(talk(port, callback(port, "code=again")), "connect failed");
  auto after = wait_async(port, std::chrono::seconds(1)).get();
  EXPECT_EQ(after.error().message, "no pending oauth listener on that port");
}

TEST_F(OauthLoopback, ErrorRedirectAndEarlyBrowser) {
  const uint16_t port = start_sync(pending).value();
  const std::string reply = talk(port, callback(port, "error=access_denied"));
  EXPECT_TRUE(reply.starts_with("HTTP/1.1 200 OK\r\n"));
  EXPECT_NE(reply.find("Sign-in didn't complete"), std::string::npos);
  // The browser came back before anyone waited: the wait answers at once.
  EXPECT_EQ(wait_async(port, std::chrono::seconds(20)).get().value(), "error=access_denied");
}

TEST_F(OauthLoopback, PortsInOrder) {
  {
    PortHolder first(17872);
    EXPECT_EQ(start_sync(pending).value(), 17873);
  }
  // 17873 is still this process's listener; the other two are held elsewhere.
  PortHolder a(17872), c(17874);
  OauthPending other;
  auto refused = start_sync(other);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "no loopback port available (17872-17874) — close the app using them and retry");
  EXPECT_TRUE(other.pending.empty());
}

TEST_F(OauthLoopback, WaitsEndTheirWay) {
  const uint16_t port = start_sync(pending).value();
  auto first = wait_async(port, std::chrono::seconds(30));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  auto second = wait_async(port, std::chrono::seconds(1)).get();
  EXPECT_EQ(second.error().message, "oauth wait already running on that port");
  // A new start ends the running wait and may take the same port.
  EXPECT_EQ(start_sync(pending).value(), port);
  EXPECT_EQ(first.get().error().message, "oauth listener closed before the browser returned");
  // The newer entry stays: its wait times out on the short bound.
  auto timed_out = wait_async(port, std::chrono::milliseconds(300)).get();
  EXPECT_EQ(timed_out.error().message, "sign-in timed out — the browser never came back");
  std::this_thread::sleep_for(std::chrono::milliseconds(200));  // the abort closes the port
  EXPECT_EQ(talk(port, callback(port, "code=1")), "connect failed");
  EXPECT_EQ(wait_async(port, std::chrono::seconds(1)).get().error().message, "no pending oauth listener on that port");
}

TEST(OauthClamp, WaitBounds) {
  const std::vector<std::pair<uint64_t, uint64_t>> cases{{0, 10}, {9, 10}, {10, 10}, {300, 300}, {900, 900},
                                                         {901, 900}, {100000, 900}};
  for (const auto& [in, out] : cases) EXPECT_EQ(clamp_oauth_wait_secs(in), out) << in;
}

}  // namespace
}  // namespace velto::agent
