// The browser host on a real loopback socket, driven by a Beast client: the
// Host/Origin gate on every request and the secret's on upgrades and routes,
// pages, routes, and the
// bridge WebSocket with a fake dispatcher (channels, events, overlapping calls).
#include <utility>

#include <boost/asio/connect.hpp>
#include <boost/asio/post.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "core/runtime.h"
#include "core/same_secret.h"
#include "desktop/browser_access.h"
#include "desktop/browser_host.h"
#include "desktop/browser_routes.h"
#include "net/url.h"
#include "support/page_socket.h"

namespace velto::desktop {
namespace {

namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = boost::asio::ip::tcp;

// What request() keeps of a response. A header the host did not send reads as an empty string, so
// a test compares with "" to show that none came.
struct Reply {
  int status = 0;
  std::string body;
  std::string set_cookie;
  std::string location;
  std::string csp;
};

// Each test gets its own runtime, host and secret, so ports, windows and transfers left by one
// test cannot reach the next. The tests talk to the host over TCP, and call it directly only for
// what a page cannot ask for.
class BrowserHostTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto started = BrowserHost::start(runtime.io(), runtime.blocking(), {}, [this](int code) { exits.push_back(code); });
    ASSERT_TRUE(started);
    host = std::move(*started);
    auto address = host->address();
    // The address must be the origin followed at once by "/#secret=" and the secret. A client does
    // not send a fragment to the server, so opening the address puts no secret into the request.
    ASSERT_EQ(address.find("/#secret="), host->origin().size());
    // Takes what follows the first '=', which is the one in the marker checked above.
    secret = address.substr(address.find('=') + 1);
    host->set_dispatch([this](PageCall call) { dispatch(std::move(call)); });
  }
  void TearDown() override {
    // The host goes first, because its work runs on the runtime's io_context and pool.
    host->stop();
    runtime.stop();
  }

  // The fake dispatcher: a few commands that exercise every kind of answer.
  // Late answers come from the runtime's pool, which ends before its
  // io_context does: a page released by the last answer never outlives the
  // context its socket belongs to.
  void dispatch(PageCall call) {
    if (call.name == "echo") return call.answer(CallAnswer::json(call.args));
    if (call.name == "fail") return call.answer(CallAnswer::failure("It failed on purpose."));
    if (call.name == "bytes") return call.answer(CallAnswer::binary({0x00, 0x01, 0xff}));
    // The page gives the size in MiB, and the shift makes it bytes: 40 << 20 is 41,943,040.
    if (call.name == "mib") return call.answer(CallAnswer::binary(ByteBuffer(call.args.value("mib", 0) << 20, 'm')));
    if (call.name == "echo_bytes") {
      // Answers the bytes the page sent ahead of the call, as a command taking them would.
      auto page = call.page.lock();
      // The page passes {"__bytes": id} in place of the bytes. Taking the upload uses the id up,
      // so a second call naming it gets the unknown-transfer error.
      auto bytes = call.transfers->take_upload(*page, call.args["data"].value("__bytes", ""));
      if (!bytes) return call.answer(CallAnswer::failure(bytes.error()));
      return call.answer(CallAnswer::binary(std::move(*bytes)));
    }
    if (call.name == "label") return call.answer(CallAnswer::json(call.window_label));
    // Gives the call to the pool and returns at once, so the answer comes from another thread
    // about 50 ms later while other calls are dispatched.
    if (call.name == "slow") {
      boost::asio::post(runtime.blocking(), [call = std::move(call)] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        call.answer(CallAnswer::json("slow"));
      });
      return;
    }
    // Unlike "slow", this blocks the thread that dispatched the call. The time limit keeps a test
    // that never releases it from hanging.
    if (call.name == "hold") {
      // Answers inside the call, once the test lets it go (or after 5 s).
      (void)released.wait_for(std::chrono::seconds(5));
      return call.answer(CallAnswer::json("held"));
    }
    if (call.name == "stream") {
      // The page names its channel as {"__channel": id}. The channel and the piece count are read
      // before the call is moved into the lambda below, which would leave nothing to read.
      auto channel = std::make_shared<PageChannel>(call.page, call.args["onChunk"]["__channel"].get<uint32_t>());
      int pieces = call.args.value("pieces", 0);
      boost::asio::post(runtime.blocking(), [call = std::move(call), channel, pieces] {
        // Sends "0,", "1," and so on, then an empty piece as the end mark, and only then the
        // answer. The streaming test stops at the answer, so one sent earlier would hide missing
        // pieces.
        for (int i = 0; i < pieces; ++i) channel->send_bytes(std::to_string(i) + ",");
        channel->send_bytes("");
        call.answer(CallAnswer::json(pieces));
      });
      return;
    }
    // Everything else fails by name, including the commands behind the local routes. The route
    // tests count on this: a 500 with this text proves that the request passed the gate and
    // reached the dispatcher.
    call.answer(CallAnswer::failure(command_not_found_text(call.name)));
  }

  // Lets the "hold" command go. The future is taken from the promise when the fixture is built, so
  // the promise must be declared first.
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();

  // The Host value the gate accepts. It is built from the live port, which is known only once the
  // host has started.
  std::string own() { return "127.0.0.1:" + std::to_string(host->port()); }

  // Sends one request over a fresh connection and blocks until the whole response is read. No Host
  // is filled in here, so the caller's headers decide what the gate sees.
  Reply request(http::verb method, const std::string& target, const std::map<std::string, std::string>& headers,
                const std::string& body = {}) {
    boost::asio::io_context io;
    beast::tcp_stream stream(io);
    stream.connect(tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), host->port()));
    http::request<http::string_body> req{method, target, 11};
    for (const auto& [name, value] : headers) req.set(name, value);
    req.body() = body;
    // Must follow the body, since it derives the Content-Length from it.
    req.prepare_payload();
    http::write(stream, req);
    beast::flat_buffer buffer;
    http::response<http::string_body> res;
    http::read(stream, buffer, res);
    return {static_cast<int>(res.result_int()), res.body(), std::string(res[http::field::set_cookie]),
            std::string(res[http::field::location]), std::string(res["Content-Security-Policy"])};
  }

  struct Upgrade {
    int status = 0;
    std::string protocol;  // the Sec-WebSocket-Protocol of the answer
    std::string set_cookie;
  };
  // Answers the upgrade's status (101 when accepted) and the echoed subprotocol.
  Upgrade upgrade(const std::map<std::string, std::string>& headers) {
    boost::asio::io_context io;
    beast::tcp_stream stream(io);
    stream.connect(tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), host->port()));
    http::request<http::string_body> req{http::verb::get, "/__velto/ws", 11};
    req.set(http::field::connection, "Upgrade");
    req.set(http::field::upgrade, "websocket");
    req.set(http::field::sec_websocket_version, "13");
    req.set(http::field::sec_websocket_key, "dGhlIHNhbXBsZSBub25jZQ==");
    // Set after the fixed handshake fields, so a test could also replace one of those.
    for (const auto& [name, value] : headers) req.set(name, value);
    http::write(stream, req);
    beast::flat_buffer buffer;
    http::response<http::string_body> res;
    http::read(stream, buffer, res);
    return {static_cast<int>(res.result_int()), std::string(res[http::field::sec_websocket_protocol]),
            std::string(res[http::field::set_cookie])};
  }

  // The secret as an upgrade carries it. A browser's WebSocket API lets a page offer subprotocols
  // but not set headers of its own, so the routes' header cannot be used there.
  std::string protocol() { return std::string(kSecretProtocolPrefix) + secret; }

  // The right Host, secret and Origin. The x-velto-ai header is left out on purpose: a route still
  // refuses these until a test adds it. Tests erase one entry to see what depends on it.
  std::map<std::string, std::string> good_headers() {
    return {{"Host", own()}, {std::string(kSecretHeader), secret}, {"Origin", "http://" + own()}};
  }

  // Declared before the host, so it is destroyed after it: the host uses the runtime's io_context
  // and pool.
  core::Runtime runtime{2, 2};
  std::unique_ptr<BrowserHost> host;
  std::string secret;
  std::vector<int> exits;
};

using velto::test::PageSocket;

// Crosses four ways of giving the secret with four Hosts and five Origins, 80 cases, and sends a
// page request, a route request and an upgrade for each, because the three have different rules.
TEST_F(BrowserHostTest, GateOnRequestsAndUpgrades) {
  // kRight: a route sends the secret in its header, an upgrade as a subprotocol.
  enum class Secret { kAbsent, kWrong, kRight, kCookie };
  auto p = std::to_string(host->port());
  // A neighbouring port, to show that the right address with the wrong port is refused. Port 65535
  // has no successor, so 1 is used instead.
  auto q = std::to_string(host->port() == 65535 ? 1 : host->port() + 1);
  // The flag tells whether the gate accepts the Host. "localhost" is refused even with the right
  // port: only the numeric address counts.
  const std::vector<std::pair<std::string, bool>> hosts = {
      {"127.0.0.1:" + p, true}, {"localhost:" + p, false}, {"127.0.0.1:" + q, false}, {"evil.example:" + p, false}};
  // 0 is no Origin, 1 the host's own and -1 a foreign one. Pages and GET routes accept 0 and 1, an
  // upgrade only 1. "null" is what browsers send for an opaque origin, and it counts as foreign.
  const std::vector<std::pair<std::optional<std::string>, int>> origins = {
      {std::nullopt, 0}, {"http://127.0.0.1:" + p, 1}, {"http://localhost:" + p, -1}, {"null", -1},
      {"http://evil.example", -1}};
  for (auto which : {Secret::kAbsent, Secret::kWrong, Secret::kRight, Secret::kCookie}) {
    for (const auto& [host_value, host_ok] : hosts) {
      for (const auto& [origin, origin_kind] : origins) {
        std::map<std::string, std::string> headers{{"Host", host_value}};
        if (origin) headers["Origin"] = *origin;
        auto route_headers = headers;
        route_headers["x-velto-ai"] = "true";
        auto upgrade_headers = headers;
        // As long as a real secret, so it has to be refused for its content and not for its
        // length.
        std::string wrong(64, 'a');
        if (which == Secret::kWrong) {
          route_headers[std::string(kSecretHeader)] = wrong;
          upgrade_headers["Sec-WebSocket-Protocol"] = std::string(kSecretProtocolPrefix) + wrong;
        } else if (which == Secret::kRight) {
          route_headers[std::string(kSecretHeader)] = secret;
          upgrade_headers["Sec-WebSocket-Protocol"] = protocol();
        } else if (which == Secret::kCookie) {
          // The right secret in a cookie must count for nothing, so this case expects the same
          // results as an absent one.
          for (auto* h : {&headers, &route_headers, &upgrade_headers}) (*h)["Cookie"] = "velto_secret=" + secret;
        }
        SCOPED_TRACE(host_value + " origin=" + origin.value_or("-") + " secret=" + std::to_string(int(which)));
        bool gate_ok = host_ok && origin_kind >= 0;
        bool secret_ok = which == Secret::kRight;

        // The interface's files hold nothing secret: Host and Origin decide.
        auto page = request(http::verb::get, "/", headers);
        EXPECT_EQ(page.status, gate_ok ? 200 : 403);
        if (!gate_ok) {
          EXPECT_EQ(page.body, "");
        }
        EXPECT_EQ(page.set_cookie, "");

        // The fake dispatcher has no comfyui_status: 500 means the route ran.
        auto route = request(http::verb::get, "/local-api/comfyui-status", route_headers);
        EXPECT_EQ(route.status, gate_ok && secret_ok ? 500 : 403);

        auto answer = upgrade(upgrade_headers);
        // An upgrade needs all three. With the right Host and secret but no Origin, the page
        // answers 200 and the route 500, yet the upgrade gets 403.
        bool upgrade_ok = secret_ok && host_ok && origin_kind == 1;
        EXPECT_EQ(answer.status, upgrade_ok ? 101 : 403);
        EXPECT_EQ(answer.protocol, upgrade_ok ? protocol() : "");
        EXPECT_EQ(answer.set_cookie, "");
      }
    }
  }
}

// Starts from a route request that lacks only the secret, then puts the secret in one place at a
// time, so each status depends on that place alone.
TEST_F(BrowserHostTest, TheSecretCountsOnlyInItsOwnPlace) {
  auto own_origin = "http://" + own();
  const std::string route = "/local-api/comfyui-status";
  std::map<std::string, std::string> base{{"Host", own()}, {"Origin", own_origin}, {"x-velto-ai", "true"}};
  // Works on a copy of the base headers, so one check's secret does not carry over into the next.
  auto with = [&](std::string name, std::string value) {
    auto headers = base;
    headers[name] = value;
    return headers;
  };
  // A route takes it from its header only: not as a subprotocol, a query or a cookie.
  EXPECT_EQ(request(http::verb::get, route, with("Sec-WebSocket-Protocol", protocol())).status, 403);
  EXPECT_EQ(request(http::verb::get, route + "?secret=" + secret, base).status, 403);
  EXPECT_EQ(request(http::verb::get, route, with("Cookie", "velto_secret=" + secret)).status, 403);
  // One character too many: a value that merely begins with the secret is refused.
  EXPECT_EQ(request(http::verb::get, route, with(std::string(kSecretHeader), secret + "0")).status, 403);
  // The counterpart to the refusals: in its own header the secret lets the request through to the
  // dispatcher, which fails the unknown command with 500.
  EXPECT_EQ(request(http::verb::post, "/local-api/start-comfyui", with(std::string(kSecretHeader), secret), "{}").status,
            500);
  // The upgrade takes it as a subprotocol only, among others the page may offer.
  EXPECT_EQ(upgrade(with(std::string(kSecretHeader), secret)).status, 403);
  // The prefix with nothing after it, then the secret with the prefix's dot missing. Neither is
  // taken.
  EXPECT_EQ(upgrade(with("Sec-WebSocket-Protocol", std::string(kSecretProtocolPrefix))).status, 403);
  EXPECT_EQ(upgrade(with("Sec-WebSocket-Protocol", "velto-secret" + secret)).status, 403);
  // The offer is a comma-separated list. The host finds its entry in the middle and echoes that
  // one alone, not "chat" or "other".
  auto among = upgrade(with("Sec-WebSocket-Protocol", "chat, " + protocol() + ", other"));
  EXPECT_EQ(among.status, 101);
  EXPECT_EQ(among.protocol, protocol());
  // An address that still carries the secret in its query is only a page.
  auto old_address = request(http::verb::get, "/?secret=" + secret, {{"Host", own()}});
  EXPECT_EQ(old_address.status, 200);
  EXPECT_EQ(old_address.set_cookie, "");
}

TEST_F(BrowserHostTest, PagesCarryThePolicyAndTheShellScript) {
  auto headers = good_headers();
  // Opening a page by its address sends no Origin, so the page must load without one.
  headers.erase("Origin");
  auto page = request(http::verb::get, "/", headers);
  ASSERT_EQ(page.status, 200);
  EXPECT_NE(page.csp.find("script-src 'self' 'wasm-unsafe-eval' 'sha256-"), std::string::npos);
  auto shell_at = page.body.find("<script src=\"/__velto/shell.js?window=main\"></script>");
  ASSERT_NE(shell_at, std::string::npos);
  // The shell script is a classic script placed before the module script. Modules are deferred, so
  // the shell has run by the time the interface starts.
  EXPECT_LT(shell_at, page.body.find("type=\"module\""));
  // The page's window parameter is passed on to the script's address, and the script then carries
  // it as its label. Without the parameter the window is "main".
  auto onboarding = request(http::verb::get, "/?window=onboarding", headers);
  EXPECT_NE(onboarding.body.find("shell.js?window=onboarding"), std::string::npos);
  auto plain = request(http::verb::get, "/?shell=off", headers);
  EXPECT_EQ(plain.body.find("__velto/shell.js"), std::string::npos);
  auto script = request(http::verb::get, "/__velto/shell.js?window=onboarding", headers);
  EXPECT_NE(script.body.find("\"label\":\"onboarding\""), std::string::npos);
  // An unknown path outside the routes is answered with 200 rather than 404.
  EXPECT_EQ(request(http::verb::get, "/nope", headers).status, 200);
}

TEST_F(BrowserHostTest, RoutesNeedTheHeaderAndTheirMethod) {
  auto headers = good_headers();
  // Host, Origin and secret are all right here. Only x-velto-ai is missing, and that alone refuses
  // the route.
  EXPECT_EQ(request(http::verb::get, "/local-api/comfyui-status", headers).status, 403);
  headers["x-velto-ai"] = "true";
  auto get_on_post = request(http::verb::get, "/local-api/start-comfyui", headers);
  // With the gate passed, the wrong method gives 405 and not 403.
  EXPECT_EQ(get_on_post.status, 405);
  auto missing = request(http::verb::get, "/local-api/comfyui-status", headers);
  EXPECT_EQ(missing.status, 500);
  EXPECT_EQ(nlohmann::json::parse(missing.body), nlohmann::json({{"error", "Command comfyui_status not found"}}));
  // A POST needs the Origin, although a GET route passes without one, as the gate test shows.
  auto post_without_origin = headers;
  post_without_origin.erase("Origin");
  EXPECT_EQ(request(http::verb::post, "/local-api/start-comfyui", post_without_origin, "{}").status, 403);
}

// Every route of the table runs a command, so none answers without the
// secret ("/ollama-search" is no /local-api/ path, and needs it too).
TEST_F(BrowserHostTest, EveryRouteNeedsTheSecret) {
  for (const auto& route : browser_routes()) {
    for (bool with_secret : {false, true}) {
      const std::string path(route.path);
      SCOPED_TRACE(path + (route.get ? " GET" : " POST") + (with_secret ? " with the secret" : " without it"));
      auto headers = good_headers();
      headers["x-velto-ai"] = "true";
      if (!with_secret) headers.erase(std::string(kSecretHeader));
      auto reply = route.get ? request(http::verb::get, path + "?query=a", headers)
                             : request(http::verb::post, path, headers, "{}");
      if (with_secret) {
        // The fake dispatcher knows none of these commands.
        EXPECT_EQ(reply.status, 500);
        // The command is looked up again by path and method, so the table and the lookup have to
        // agree on it.
        EXPECT_EQ(nlohmann::json::parse(reply.body, nullptr, false)["error"],
                  "Command " + std::string(route_for_path(route.path, route.get)->command) + " not found");
      } else {
        EXPECT_EQ(reply.status, 403);
        EXPECT_EQ(reply.body, "");
      }
    }
  }
}

TEST_F(BrowserHostTest, ACallThatWaitsInsideItsCommandHoldsBackNoLaterCall) {
  PageSocket page(host->port(), secret);
  page.send({{"t", "invoke"}, {"id", 1}, {"cmd", "hold"}, {"args", nlohmann::json::object()}});
  page.send({{"t", "invoke"}, {"id", 2}, {"cmd", "echo"}, {"args", {{"n", 2}}}});
  // The echo sent second must answer first, while "hold" still blocks. The release comes only
  // after that answer is read. If calls were handled one by one, id 1 would arrive here once its 5
  // s ran out.
  auto first = page.next();
  release.set_value();
  auto second = page.next();
  EXPECT_EQ(first["id"], 2);
  EXPECT_EQ(first["ok"], nlohmann::json({{"n", 2}}));
  EXPECT_EQ(second["id"], 1);
  EXPECT_EQ(second["ok"], "held");
}

TEST_F(BrowserHostTest, InvokeAnswersAndOverlappingCalls) {
  PageSocket page(host->port(), secret);
  page.send({{"t", "invoke"}, {"id", 1}, {"cmd", "slow"}, {"args", nlohmann::json::object()}});
  page.send({{"t", "invoke"}, {"id", 2}, {"cmd", "echo"}, {"args", {{"a", {1, 2, 3}}}}});
  page.send({{"t", "invoke"}, {"id", 3}, {"cmd", "fail"}, {"args", nlohmann::json::object()}});
  page.send({{"t", "invoke"}, {"id", 4}, {"cmd", "nope"}, {"args", nlohmann::json::object()}});
  page.send({{"t", "invoke"}, {"id", 5}, {"cmd", "label"}, {"args", nlohmann::json::object()}});
  // Answers may come in any order, since "slow" was sent first but answers late. They are
  // therefore filed by id, and messages that are not replies are skipped.
  std::map<uint32_t, nlohmann::json> replies;
  while (replies.size() < 5) {
    auto message = page.next();
    if (message.value("t", "") == "reply") replies[message["id"].get<uint32_t>()] = message;
  }
  EXPECT_EQ(replies[1]["ok"], "slow");
  EXPECT_EQ(replies[2]["ok"], nlohmann::json({{"a", {1, 2, 3}}}));
  EXPECT_EQ(replies[3]["err"], "It failed on purpose.");
  EXPECT_EQ(replies[4]["err"], "Command nope not found");
  EXPECT_EQ(replies[5]["ok"], "main");
}

// A byte answer is a download the page fetches once, with the secret.
TEST_F(BrowserHostTest, AByteAnswerIsFetchedOnceWithTheSecret) {
  PageSocket page(host->port(), secret);
  auto reply = page.call("bytes");
  ASSERT_TRUE(reply.contains("transfer")) << reply.dump();
  EXPECT_EQ(reply["size"], 3);
  const std::string transfer = reply["transfer"].get<std::string>();
  EXPECT_EQ(transfer.size(), kTransferIdLength);
  // The same bytes get a new id on each call, so an id does not depend on the content.
  EXPECT_NE(page.call("bytes")["transfer"], transfer);

  // The refused fetch must not use the transfer up: the next line still gets the bytes.
  EXPECT_EQ(page.fetch_transfer(transfer, /*with_secret=*/false).first, 403);
  // The length is given because the first byte is zero, which would otherwise end the string at
  // once.
  EXPECT_EQ(page.fetch_transfer(transfer), std::make_pair(200, std::string("\x00\x01\xff", 3)));
  // A used id, an unknown one of the right length and one of the wrong length all get the same
  // answer.
  for (const std::string& id : {transfer, std::string(kTransferIdLength, '0'), std::string("x")}) {
    auto again = page.fetch_transfer(id);
    EXPECT_EQ(again.first, 404) << id;
    EXPECT_EQ(nlohmann::json::parse(again.second)["error"], unknown_transfer_text()) << id;
  }
}

// Bytes the page sends cross in pieces and reach the command whole, in order;
// the answer carries them back.
TEST_F(BrowserHostTest, BytesCrossBothWaysInPieces) {
  PageSocket page(host->port(), secret);
  // One byte over 9 MiB, so the last piece is a short one unless the pieces happen to divide that
  // size.
  std::string sent(9 * 1024 * 1024 + 1, '\0');
  // The i / 251 term keeps the pattern from simply repeating every 256 bytes: byte 0 is 0 but byte
  // 256 is 1. Pieces that were lost or swapped would therefore show up in the comparison.
  for (std::size_t i = 0; i < sent.size(); ++i) sent[i] = static_cast<char>((i * 7 + i / 251) & 0xff);
  auto data = page.send_bytes(sent);
  auto reply = page.call("echo_bytes", {{"data", data}});
  ASSERT_TRUE(reply.contains("transfer")) << reply.dump();
  EXPECT_EQ(reply["size"], sent.size());
  auto fetched = page.fetch_transfer(reply["transfer"].get<std::string>());
  EXPECT_EQ(fetched.first, 200);
  // Compared inside EXPECT_TRUE so that a failure prints a size and not megabytes of bytes.
  EXPECT_TRUE(fetched.second == sent) << fetched.second.size() << " bytes came back";
  EXPECT_EQ(host->transfers().open_transfers(), 0u);
}

// Each misuse of a transfer is answered with its sentence, and leaves
// nothing held; the page is served on.
TEST_F(BrowserHostTest, MisusedTransfersAreRefusedAndLeaveNothing) {
  PageSocket page(host->port(), secret);
  PageSocket other(host->port(), secret);
  const std::string unknown = unknown_transfer_text();

  EXPECT_EQ(page.send_piece(std::string(kTransferIdLength, 'a'), "xyz")["err"], unknown);
  EXPECT_TRUE(page.begin_upload(kUploadLimit + 1)["err"].get<std::string>().starts_with("The bytes to send are larger"));

  // Past its announced size: refused, and the transfer is gone.
  std::string past = page.begin_upload(4)["ok"]["transfer"];
  EXPECT_TRUE(page.send_piece(past, "abc").contains("ok"));
  EXPECT_EQ(page.send_piece(past, "de")["err"], "The bytes sent are more than the transfer announced, so they were dropped.");
  EXPECT_EQ(page.send_piece(past, "d")["err"], unknown);

  // Another page's transfer names nothing in this page's calls.
  std::string theirs = other.begin_upload(3)["ok"]["transfer"];
  EXPECT_TRUE(other.send_piece(theirs, "abc").contains("ok"));
  EXPECT_EQ(page.call("echo_bytes", {{"data", {{"__bytes", theirs}}}})["err"], unknown);

  // A call on bytes that arrived only in part, then the same transfer again.
  std::string part = page.begin_upload(6)["ok"]["transfer"];
  EXPECT_TRUE(page.send_piece(part, "abc").contains("ok"));
  // The failed call also uses the transfer up, so the second attempt finds it unknown instead of
  // still incomplete.
  EXPECT_EQ(page.call("echo_bytes", {{"data", {{"__bytes", part}}}})["err"],
            "The bytes of this call arrived only in part (3 of 6), so they were dropped.");
  EXPECT_EQ(page.call("echo_bytes", {{"data", {{"__bytes", part}}}})["err"], unknown);

  // A used transfer cannot be used again; a call that fails drops what it named.
  auto used = page.send_bytes("once");
  EXPECT_TRUE(page.call("echo_bytes", {{"data", used}}).contains("transfer"));
  EXPECT_EQ(page.call("echo_bytes", {{"data", used}})["err"], unknown);
  // The command fails without reading the bytes, and they are freed all the same once the call is
  // answered.
  auto unread = page.send_bytes("unread");
  EXPECT_EQ(page.call("nope", {{"data", unread}})["err"], "Command nope not found");
  EXPECT_EQ(page.call("echo_bytes", {{"data", unread}})["err"], unknown);

  // Only the other page's finished upload and the answers not fetched remain.
  EXPECT_EQ(page.call("label")["ok"], "main");
  EXPECT_EQ(host->transfers().open_transfers(), 2u);
  // The 3 bytes of "abc" the other page uploaded, and the 4 bytes of "once" answered above and not
  // fetched.
  EXPECT_EQ(host->transfers().held_bytes(), 3u + 4u);
}

// What a page leaves unfetched is bounded like its backlog: one large answer
// always fits, later ones are refused until it fetches.
TEST_F(BrowserHostTest, UnfetchedAnswersAreBoundedPerPage) {
  PageSocket page(host->port(), secret);
  // The second answer is accepted while 40 MiB wait. With 80 MiB waiting even 1 MiB is refused,
  // and fetching both makes room again.
  auto first = page.call("mib", {{"mib", 40}});
  auto second = page.call("mib", {{"mib", 40}});
  ASSERT_TRUE(first.contains("transfer") && second.contains("transfer")) << second.dump();
  EXPECT_EQ(page.call("mib", {{"mib", 1}})["err"],
            "The page has not fetched 80 MiB of earlier answers, so the bytes of this one were dropped.");
  EXPECT_EQ(page.fetch_transfer(first["transfer"].get<std::string>()).second.size(), 40u << 20);
  EXPECT_EQ(page.fetch_transfer(second["transfer"].get<std::string>()).second.size(), 40u << 20);
  EXPECT_TRUE(page.call("mib", {{"mib", 1}}).contains("transfer"));
}

// A page that goes away mid-transfer leaves nothing behind: its half-sent
// upload and its unfetched answer are freed.
TEST_F(BrowserHostTest, APageClosedMidTransferLeavesNothingHeld) {
  {
    PageSocket page(host->port(), secret);
    std::string transfer = page.begin_upload(8 * 1024 * 1024)["ok"]["transfer"];
    ASSERT_TRUE(page.send_piece(transfer, std::string(4 * 1024 * 1024, 'x')).contains("ok"));
    ASSERT_TRUE(page.call("bytes").contains("transfer"));
    // Counts the bytes that have arrived, not the 8 MiB announced: 4 MiB of the upload plus the 3
    // bytes of the answer.
    EXPECT_EQ(host->transfers().held_bytes(), 4u * 1024 * 1024 + 3);
    page.close();
  }
  // The host notices the closed connection on its own threads, so the test polls for up to 10 s
  // and lets the checks below decide.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (host->transfers().open_transfers() > 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(host->transfers().open_transfers(), 0u);
  EXPECT_EQ(host->transfers().held_bytes(), 0u);
}

TEST_F(BrowserHostTest, TenThousandChannelPiecesArriveInOrder) {
  PageSocket page(host->port(), secret);
  page.send({{"t", "invoke"}, {"id", 1}, {"cmd", "stream"}, {"args", {{"onChunk", {{"__channel", 7}}}, {"pieces", 10000}}}});
  int expected = 0;
  bool ended = false;
  for (;;) {
    auto message = page.next();
    if (message.contains("binary")) {
      ASSERT_EQ(message["binary"], 7);
      // The empty piece marks the end of the stream. The loop goes on, because the reply is still
      // to come.
      if (message["bytes"] == "") {
        ended = true;
        continue;
      }
      // Stops at the first missing or swapped piece instead of reporting thousands of failures
      // after it.
      ASSERT_EQ(message["bytes"], std::to_string(expected) + ",");
      ++expected;
    } else if (message.value("t", "") == "reply") {
      // The reply was sent last, so it must also arrive last. Had it overtaken any piece, the
      // count checked after the loop would fall short of 10,000.
      EXPECT_EQ(message["ok"], 10000);
      break;
    }
  }
  EXPECT_EQ(expected, 10000);
  EXPECT_TRUE(ended);
}

TEST_F(BrowserHostTest, SendFailsAfterThePageIsGone) {
  std::promise<std::weak_ptr<PageConnection>> captured;
  // Replaces the fixture's dispatcher before a page connects, to get hold of the connection
  // itself. A promise can be set only once, so this test makes a single call.
  host->set_dispatch([&](PageCall call) {
    captured.set_value(call.page);
    call.answer(CallAnswer::json(nullptr));
  });
  {
    PageSocket page(host->port(), secret);
    page.send({{"t", "invoke"}, {"id", 1}, {"cmd", "keep"}, {"args", nlohmann::json::object()}});
    page.reply_to(1);
    page.close();
  }
  PageChannel channel(captured.get_future().get(), 3);
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  // Sends may still succeed until the host has noticed the close. Once one fails, the later sends
  // must fail too.
  while (channel.send_bytes("x") && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_FALSE(channel.send_bytes("x"));
  EXPECT_FALSE(channel.send_json({{"a", 1}}));
}

TEST_F(BrowserHostTest, EventsFromAWorkerThreadReachEveryPage) {
  PageSocket main_page(host->port(), secret);
  PageSocket onboarding(host->port(), secret, "onboarding");
  // Both pages are registered once they have had an answer.
  main_page.send({{"t", "listen"}, {"id", 1}, {"event", "x"}});
  main_page.reply_to(1);
  onboarding.send({{"t", "listen"}, {"id", 1}, {"event", "x"}});
  onboarding.reply_to(1);
  // Emits from a thread that does not belong to the runtime. The join only shows that emit has
  // returned, so each page then waits for its own message.
  std::thread([&] { host->emit("kh-sidecar-gone", {{"sidecar", "engine"}, {"port", 8127}}); }).join();
  for (auto* page : {&main_page, &onboarding}) {
    auto message = page->next();
    EXPECT_EQ(message["t"], "event");
    EXPECT_EQ(message["event"], "kh-sidecar-gone");
    EXPECT_EQ(message["payload"]["port"], 8127);
  }
  // A page's emitTo reaches only the target window.
  main_page.send({{"t", "emit"}, {"id", 2}, {"event", "hello"}, {"payload", 1}, {"target", "onboarding"}});
  EXPECT_EQ(onboarding.next()["event"], "hello");
  EXPECT_EQ(main_page.reply_to(2)["ok"], nullptr);
}

TEST_F(BrowserHostTest, WindowFlagsAndCloseRequests) {
  PageSocket page(host->port(), secret);
  page.send({{"t", "window"}, {"id", 1}, {"op", "isVisible"}});
  // A connected page is not visible by itself. The flag changes when the host shows the window.
  EXPECT_EQ(page.reply_to(1)["ok"], false);
  host->show("main");
  page.send({{"t", "window"}, {"id", 2}, {"op", "isVisible"}});
  EXPECT_EQ(page.reply_to(2)["ok"], true);
  page.send({{"t", "window"}, {"id", 3}, {"op", "toggleMaximize"}});
  page.reply_to(3);
  // Read from the host only after the reply, when the operation has been applied.
  EXPECT_TRUE(host->window_flags("main")->maximized);

  PageSocket onboarding(host->port(), secret, "onboarding");
  ASSERT_TRUE(host->create_onboarding_window());
  // The onboarding window refuses to be maximized, while the main window above allows it.
  onboarding.send({{"t", "window"}, {"id", 1}, {"op", "maximize"}});
  EXPECT_TRUE(onboarding.reply_to(1).contains("err"));
}

TEST_F(BrowserHostTest, BadFramesCloseOnlyThatConnection) {
  PageSocket good(host->port(), secret);
  {
    PageSocket bad(host->port(), secret);
    bad.send("not json but a string");
    // Reading fails because the host has closed this connection. The page opened earlier is still
    // served below.
    EXPECT_THROW(bad.next(), boost::system::system_error);
  }
  good.send({{"t", "invoke"}, {"id", 1}, {"cmd", "echo"}, {"args", {{"still", "here"}}}});
  EXPECT_EQ(good.reply_to(1)["ok"]["still"], "here");
}

TEST(BrowserAccess, Helpers) {
  const std::string s(64, 'b');
  // Each row pairs an offered list with the entry to echo, or "" if none matches. Spaces and tabs
  // around an entry are ignored, and the secret must match whole: 65 characters fail where 64
  // pass.
  const std::vector<std::pair<std::string, std::string>> protocols = {
      {"velto-secret." + s, "velto-secret." + s},
      {" chat ,\tvelto-secret." + s + " , x", "velto-secret." + s},
      {"velto-secret." + std::string(64, 'c'), ""},
      {"velto-secret." + s + "b", ""},
      {"velto-secret.", ""},
      {"chat", ""},
      {"", ""},
  };
  for (const auto& [list, expected] : protocols) EXPECT_EQ(secret_protocol(list, s), expected) << list;
  // An empty secret matches nothing, not even the bare prefix. The same_secret check below holds
  // to the same rule.
  EXPECT_EQ(secret_protocol("velto-secret.", ""), "");
  // The query plays no part in the decision. "/local-api/" works as a prefix and needs its final
  // slash, while "/ollama-search" must be the whole path, so "/ollama-search/x" is only a page.
  for (auto target : {"/local-api/x", "/local-api/x?y=1", "/__velto/ws", "/__velto/ws?window=main", "/ollama-search",
                      "/ollama-search?query=a"}) {
    EXPECT_TRUE(needs_secret(target)) << target;
  }
  for (auto target : {"/", "/?secret=1", "/index.html", "/__velto/shell.js?window=main", "/assets/a.js", "/local-api",
                      "/ollama-search/x", "/ollama"}) {
    EXPECT_FALSE(needs_secret(target)) << target;
  }
  // The value ends before the fragment, so "b=2#c" gives "2".
  EXPECT_EQ(query_value("/x?a=1&b=2#c", "b"), "2");
  EXPECT_FALSE(core::same_secret("", ""));
  EXPECT_EQ(new_browser_secret().size(), 64u);
  EXPECT_EQ(net::percent_decode("a%20b+c%2F", /*plus_is_space=*/true), "a b c/");
  // A plus sign stays as it is unless asked otherwise, and the cut-off escape "%4" is kept as
  // text.
  EXPECT_EQ(net::percent_decode("a%20b+c%2F%4"), "a b+c/%4");
}

}  // namespace
}  // namespace velto::desktop
