// The remote server through its commands and over HTTP: the route table and
// layers, pairing with its lock-outs, sessions and their refresh, the
// endpoints, devices and permissions, the lifecycle and the guards.
#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <thread>

#include <signal.h>

#include "process/spawn.h"
#include "remote/session_token.h"
#include "remote_fixture.h"
#include "support/raw_http.h"

namespace velto::remote::test {
namespace {

namespace asio = boost::asio;
constexpr const char* kVary = "origin, access-control-request-method, access-control-request-headers";

void expect_no_allow_headers(const std::map<std::string, std::string>& headers) {
  for (const auto& [name, value] : headers) EXPECT_FALSE(name.starts_with("access-control-allow-")) << name;
}

TEST_F(RemoteTest, RouteTableAndLayers) {
  start();
  struct Case {
    std::string method;
    std::string target;
    int status;
  };
  const Case cases[] = {
      {"GET", "/remote-api/auth", 405},  {"POST", "/remote-api/status", 405}, {"POST", "/", 405},
      {"GET", "/notes", 302},            {"GET", "/", 302},                   {"GET", "/mobile/", 302},
      {"GET", "/api", 302},              {"GET", "/remote-api/x", 401},       {"GET", "/remote-api/status", 200},
      {"GET", "/mobile", 200},           {"GET", "/api/tags", 401},           {"GET", "/ws", 401},
      {"OPTIONS", "/remote-api/auth", 200},
  };
  for (const auto& c : cases) {
    std::map<std::string, std::string> headers;
    if (c.method == "OPTIONS") headers["origin"] = "http://elsewhere.example";
    auto reply = request(c.method, c.target, headers);
    EXPECT_EQ(reply.status, c.status) << c.method << " " << c.target;
    EXPECT_EQ(reply.headers["vary"], kVary) << c.target;
    expect_no_allow_headers(reply.headers);
    if (c.status == 302) {
      EXPECT_EQ(reply.headers["location"], "/mobile");
      EXPECT_EQ(reply.body, "");
    }
    if (c.status == 405) {
      EXPECT_EQ(reply.body, "");
    }
  }
  auto options = request("OPTIONS", "/remote-api/status/full", {{"access-control-request-method", "GET"}});
  EXPECT_EQ(options.status, 200);
  EXPECT_EQ(options.body, "");
  EXPECT_EQ(options.headers.count("content-type"), 0u);

  std::string token = pair();
  auto redirected = get("/remote-api/x", token);
  EXPECT_EQ(redirected.status, 302);
  EXPECT_EQ(redirected.headers["location"], "/mobile");
  auto relayed = get("/api/tags", token);  // to an Ollama that is not there
  EXPECT_EQ(relayed.status, 502);
  EXPECT_TRUE(relayed.body.starts_with("Proxy error: ")) << relayed.body;

  auto head = velto::test::raw_http(
      port(), "HEAD /remote-api/status HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n", {true});
  ASSERT_EQ(head.replies.size(), 1u) << head.failure;
  EXPECT_EQ(head.replies[0].status, 200);
  EXPECT_EQ(head.replies[0].body, "");
  EXPECT_EQ(head.trailing, "");
  EXPECT_EQ(head.replies[0].headers["content-length"], std::to_string(std::string(R"({"status":"ok"})").size()));
  EXPECT_EQ(get("/remote-api/status").body, R"({"status":"ok"})");
}

TEST_F(RemoteTest, PairingLockOutPerPeer) {
  start();
  const std::string right = passcode();
  const std::string wrong = right == "111111" ? "222222" : "111111";
  for (int i = 0; i < 3; ++i) {
    auto reply = pair_from("127.0.0.2", wrong);
    EXPECT_EQ(reply.status, 403);
    EXPECT_EQ(reply.body, "Invalid code");
  }
  auto locked = pair_from("127.0.0.2", right);
  EXPECT_EQ(locked.status, 429);
  EXPECT_EQ(locked.body, "Too many attempts. Try again in 60s");
  clock += 25;
  EXPECT_EQ(pair_from("127.0.0.2", right).body, "Too many attempts. Try again in 35s");
  // Another peer is not locked.
  EXPECT_EQ(pair_from("127.0.0.3", right).status, 200);
  clock += 35;
  EXPECT_EQ(pair_from("127.0.0.2", wrong).status, 403);
  EXPECT_EQ(state.remote_services.pairing->lock()->failures["127.0.0.2"].count, 1u);
  EXPECT_EQ(pair_from("127.0.0.2", right).status, 200);
  EXPECT_EQ(state.remote_services.pairing->lock()->failures.count("127.0.0.2"), 0u);

  // Two wrong, then right: the entry goes, so three more are needed.
  pair_from("127.0.0.4", wrong);
  pair_from("127.0.0.4", wrong);
  EXPECT_EQ(pair_from("127.0.0.4", right).status, 200);
  pair_from("127.0.0.4", wrong);
  pair_from("127.0.0.4", wrong);
  EXPECT_EQ(pair_from("127.0.0.4", wrong).status, 403);
  EXPECT_EQ(pair_from("127.0.0.4", right).status, 429);
}

TEST_F(RemoteTest, PairingCodeAsSentAndExpiry) {
  start();
  const std::string right = passcode();
  for (const std::string& near : {" " + right, right + " ", right.substr(0, 5), std::string("abcdef"), std::string()}) {
    EXPECT_EQ(pair_from("127.0.0.5", near).status, 403) << "'" << near << "'";
    clock += 61;  // past any lock-out
  }
  // An expired code fails even when right, counts, and a new one is made.
  const std::string shown = passcode();
  clock += 900;
  auto reply = pair_from("127.0.0.6", shown);
  EXPECT_EQ(reply.status, 403);
  auto pairing = state.remote_services.pairing->lock();
  EXPECT_EQ(pairing->failures["127.0.0.6"].count, 1u);
  EXPECT_EQ(pairing->passcode_expires_at, clock.load() + 900);
  EXPECT_EQ(pairing->passcode.size(), 6u);
}

TEST_F(RemoteTest, PairingBudgetOfAllPeers) {
  start();
  const std::string right = passcode();
  const std::string wrong = right == "111111" ? "222222" : "111111";
  for (int i = 0; i < 10; ++i) {
    EXPECT_EQ(pair_from("127.0.1." + std::to_string(i + 1), wrong).status, 403);
  }
  // The slow period: a fresh address's first try is still judged, so the
  // owner's phone pairs; any failure in it locks its address at once.
  clock += 5;
  EXPECT_EQ(pair_from("127.0.2.1", right).status, 200);
  EXPECT_EQ(pair_from("127.0.2.2", wrong).status, 403);
  auto locked = pair_from("127.0.2.2", right);
  EXPECT_EQ(locked.status, 429);
  EXPECT_EQ(locked.body, "Too many attempts. Try again in 60s");
  // An address that failed before the slow period: one more try, then locked.
  EXPECT_EQ(pair_from("127.0.1.1", wrong).status, 403);
  EXPECT_EQ(pair_from("127.0.1.1", right).status, 429);
  // Guessing that goes on keeps the slow period going.
  for (int i = 0; i < 10; ++i) EXPECT_EQ(pair_from("127.0.3." + std::to_string(i + 1), wrong).status, 403);
  clock += 50;
  EXPECT_EQ(pair_from("127.0.1.2", wrong).status, 403);
  EXPECT_EQ(pair_from("127.0.1.2", right).status, 429);
  // Once the locks are over, each address gets its tries again.
  clock += 61;
  EXPECT_EQ(pair_from("127.0.2.2", right).status, 200);
  EXPECT_EQ(pair_from("127.0.1.2", right).status, 200);
}

TEST_F(RemoteTest, PairingAnswerCookieAndToken) {
  start();
  auto reply = pair_from("127.0.0.7", passcode());
  ASSERT_EQ(reply.status, 200);
  auto cookies = reply.all("set-cookie");
  ASSERT_EQ(cookies.size(), 1u);
  std::string token = json::parse(reply.body)["token"];
  EXPECT_EQ(cookies[0], "kh-remote-token=" + token + "; Path=/; Max-Age=3600; SameSite=Strict");
  EXPECT_EQ(reply.all("content-type").at(0), "application/json");

  // Debian's python3-jwt checks the token with the 64-character key.
  std::string key = state.remote_services.session_key->snapshot();
  velto::test::ChildProcess python(
      {"/usr/bin/python3", "-c",
       "import sys, jwt, json, base64\n"
       "t, k = sys.argv[1], sys.argv[2]\n"
       "c = jwt.decode(t, k, algorithms=['HS256'], options={'verify_exp': False})\n"
       "p = t.split('.')[1]; p += '=' * (-len(p) % 4)\n"
       "print(list(json.loads(base64.urlsafe_b64decode(p)).keys()), c['exp'] - c['iat'])\n",
       token, key});
  ASSERT_EQ(python.wait_exit(std::chrono::seconds(20)), 0) << python.output();
  EXPECT_NE(python.output().find("['sub', 'ip', 'exp', 'iat'] 3600"), std::string::npos) << python.output();

  auto devices = *call("remote_connected_devices");
  ASSERT_EQ(devices.size(), 1u);
  EXPECT_EQ(devices[0]["ip"], "127.0.0.7");
  EXPECT_EQ(devices[0]["user_agent"].get<std::string>().rfind("curl/", 0), 0u);
  EXPECT_EQ(devices[0]["last_seen"], clock.load());
}

TEST_F(RemoteTest, DevicesPerAddressAndIdlePruning) {
  start();
  auto first = pair_from("127.0.0.8", passcode(), {"-A", ""});
  ASSERT_EQ(first.status, 200);
  std::string old_token = json::parse(first.body)["token"];
  auto devices = *call("remote_connected_devices");
  EXPECT_EQ(devices[0]["user_agent"], "unknown");
  std::string old_id = devices[0]["id"];
  clock += 1;
  std::string new_token = pair("127.0.0.8");
  devices = *call("remote_connected_devices");
  ASSERT_EQ(devices.size(), 1u);
  EXPECT_NE(devices[0]["id"], old_id);
  auto ended = get("/remote-api/status/full", old_token);
  EXPECT_EQ(ended.status, 401);
  EXPECT_EQ(ended.body, "Session ended — re-pair from the desktop.");
  EXPECT_EQ(get("/remote-api/status/full", new_token).status, 200);

  // Idle 3599 s stays, 3600 s goes, at the next pairing.
  pair("127.0.0.9");
  clock += 3599;
  ASSERT_TRUE(call("regenerate_remote_token"));
  pair("127.0.0.11");
  EXPECT_EQ(call("remote_connected_devices")->size(), 3u);
  clock += 1;
  pair("127.0.0.10");
  devices = *call("remote_connected_devices");
  std::vector<std::string> ips;
  for (const auto& device : devices) ips.push_back(device["ip"]);
  EXPECT_EQ(ips, (std::vector<std::string>{"127.0.0.11", "127.0.0.10"}));
}

TEST_F(RemoteTest, SessionSourcesAndRefresh) {
  start();
  std::string token = pair();
  struct Case {
    std::map<std::string, std::string> headers;
    std::string target;
    int status;
    std::string body;
  };
  const Case cases[] = {
      {{{"authorization", "bearer " + token}, {"cookie", "kh-remote-token=" + token}}, "/remote-api/config", 200, ""},
      {{{"cookie", "theme=dark; kh-remote-token=" + token}}, "/remote-api/config", 200, ""},
      {{}, "/remote-api/config?a=1&token=" + token, 200, ""},
      {{}, "/remote-api/config", 401, "Missing authorization"},
      {{{"authorization", "Bearer x.y.z"}}, "/remote-api/config", 401, "Invalid or expired token"},
  };
  for (const auto& c : cases) {
    auto reply = request("GET", c.target, c.headers);
    EXPECT_EQ(reply.status, c.status) << c.target;
    if (!c.body.empty()) {
      EXPECT_EQ(reply.body, c.body);
    }
  }

  // No refresh with more than 1800 s left; one with 1799 s left.
  auto fresh = get("/remote-api/status/full", token);
  EXPECT_EQ(fresh.headers.count("x-kh-refreshed-token"), 0u);
  clock += 1800;
  EXPECT_EQ(get("/remote-api/status/full", token).headers.count("x-kh-refreshed-token"), 0u);
  clock += 1;
  auto refreshed = get("/remote-api/status/full", token);
  ASSERT_EQ(refreshed.headers.count("x-kh-refreshed-token"), 1u);
  std::string renewed = refreshed.headers["x-kh-refreshed-token"];
  std::string key = state.remote_services.session_key->snapshot();
  auto before = verify_session_token(token, key, clock.load());
  auto after = verify_session_token(renewed, key, clock.load());
  ASSERT_TRUE(before && after);
  EXPECT_EQ(after->sub, before->sub);
  EXPECT_EQ(after->ip, before->ip);
  EXPECT_EQ(after->iat, before->iat);
  EXPECT_EQ(after->exp, clock.load() + 3600);

  // Past exp: 30 s accepted without refresh, 61 s refused.
  clock += 1799 + 30;
  auto late = get("/remote-api/status/full", token);
  EXPECT_EQ(late.status, 200);
  EXPECT_EQ(late.headers.count("x-kh-refreshed-token"), 0u);
  clock += 31;
  EXPECT_EQ(get("/remote-api/status/full", token).body, "Invalid or expired token");
}

TEST_F(RemoteTest, RefreshStopsADayAfterPairing) {
  start();
  std::string key = state.remote_services.session_key->snapshot();
  std::string id = "dev-1-1";
  state.remote_services.devices->lock()->push_back(RemoteDevice{id, "127.0.0.1", "t", clock.load()});
  const uint64_t now = clock.load();
  auto refreshed_at = [&](uint64_t iat_back) {
    // Signed so that 1799 s are left now.
    auto token = issue_session_token(key, "127.0.0.1", id, now - iat_back, now - 1801);
    return get("/remote-api/status/full", *token).headers.count("x-kh-refreshed-token") == 1;
  };
  EXPECT_TRUE(refreshed_at(86399));
  EXPECT_FALSE(refreshed_at(86400));
}

TEST_F(RemoteTest, RestartEndsOldTokensAndRevocationRefuses) {
  start();
  std::string token = pair();
  auto restarted = call("restart_remote_server");
  ASSERT_TRUE(restarted) << restarted.error();
  EXPECT_EQ(get("/remote-api/config", token).body, "Invalid or expired token");

  token = pair();
  ASSERT_TRUE(call("revoke_remote_memory"));
  auto refused = get("/remote-api/config", token);
  EXPECT_EQ(refused.status, 409);
  EXPECT_EQ(refused.headers["x-kh-remote-memory-revoked"], "1");
  EXPECT_EQ(refused.body,
            "Remote memory context was revoked. Restart Remote Access and reconnect before sending another request.");
  EXPECT_EQ(get("/remote-api/config").body, "Missing authorization");
  EXPECT_EQ(get("/mobile").status, 200);
  EXPECT_EQ(get("/remote-api/status").status, 200);
  EXPECT_EQ((*call("remote_server_status"))["running"], true);
}

TEST_F(RemoteTest, EndpointsReadTheSharedRecords) {
  start({{"model", "llama3.2"}, {"systemPrompt", "Be brief."}});
  std::string token = pair();
  auto config = json::parse(get("/remote-api/config", token).body);
  EXPECT_EQ(config["model"], "llama3.2");
  EXPECT_EQ(config["systemPrompt"], "Be brief.");
  EXPECT_NE(config["platformLine"].get<std::string>().find("xdg-open"), std::string::npos);

  auto full = get("/remote-api/status/full", token);
  EXPECT_EQ(full.headers["content-type"], "application/json");
  auto status = json::parse(full.body);
  EXPECT_EQ(status["app"], "Velto AI");
  EXPECT_EQ(status["auth_required"], true);
  EXPECT_EQ(status["connected_devices"], 1);
  EXPECT_EQ(status["version"], "3.0.11");
  EXPECT_EQ(full.body.find(R"({"app")"), 0u);

  ASSERT_TRUE(call("set_remote_page_title", {{"title", std::string(200, 't')}}));
  EXPECT_EQ(state.remote_services.page_title->snapshot().size(), 200u);
  auto page = get("/mobile");
  EXPECT_EQ(page.headers["content-type"], "text/html; charset=utf-8");
  EXPECT_NE(page.body.find("<title>" + std::string(60, 't') + "</title>"), std::string::npos);
}

TEST_F(RemoteTest, QrCodeNamesThePhonePage) {
  auto stopped = call("remote_qr_code");
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error(), "Remote server not running");
  auto started = start();
  auto qr = *call("remote_qr_code");
  EXPECT_EQ(qr["passcode"], passcode());
  EXPECT_EQ(qr["url"], started["mobileUrl"]);
  std::string token = pair();
  state.remote_services.tunnel_url->set(std::string("https://velto-test-1.trycloudflare.com"));
  auto remote_qr = json::parse(get("/remote-api/qr", token).body);
  EXPECT_EQ(remote_qr["url"], "https://velto-test-1.trycloudflare.com/mobile");

  // zbarimg reads the picture back; pngcheck finds it whole and large enough.
  std::string png = [&] {
    velto::test::ChildProcess decode({"/usr/bin/python3", "-c",
                                      "import sys, base64; sys.stdout.buffer.write(base64.b64decode(sys.argv[1]))",
                                      remote_qr["qr_png_base64"].get<std::string>()});
    decode.wait_exit(std::chrono::seconds(10));
    return decode.output();
  }();
  auto file = env.root() / "qr.png";
  std::ofstream(file, std::ios::binary) << png;
  velto::test::ChildProcess zbar({"/usr/bin/zbarimg", "--quiet", "--raw", file.string()});
  ASSERT_EQ(zbar.wait_exit(std::chrono::seconds(20)), 0) << zbar.output();
  // (zbarimg may also say on the shared stream that it found no D-Bus.)
  EXPECT_NE(zbar.output().find("\nhttps://velto-test-1.trycloudflare.com/mobile\n"), std::string::npos)
      << zbar.output();
  velto::test::ChildProcess check({"/usr/bin/pngcheck", file.string()});
  ASSERT_EQ(check.wait_exit(std::chrono::seconds(10)), 0) << check.output();
  auto size_at = check.output().find("(");
  int width = std::stoi(check.output().substr(size_at + 1));
  EXPECT_GE(width, 256);
  EXPECT_NE(check.output().find("grayscale"), std::string::npos) << check.output();

  state.remote_services.tunnel_url->set(std::nullopt);
  EXPECT_EQ((*call("remote_qr_code"))["url"], started["mobileUrl"]);
}

TEST_F(RemoteTest, DevicesAndPermissionsFromBothEnds) {
  start();
  EXPECT_EQ(call("remote_connected_devices")->dump(), "[]");
  std::vector<std::string> tokens;
  for (int i = 1; i <= 5; ++i) tokens.push_back(pair("127.0.3." + std::to_string(i)));
  auto own = json::parse(get("/remote-api/devices", tokens[2]).body);
  ASSERT_EQ(own.size(), 1u);
  EXPECT_EQ(own[0]["ip"], "127.0.3.3");
  EXPECT_EQ(own[0].begin().key(), "id");

  auto all_on = json{{"filesystem", true}, {"downloads", true}, {"process_control", true}, {"shell", true}};
  auto post = request("POST", "/remote-api/permissions", {{"authorization", "Bearer " + tokens[0]}}, all_on.dump());
  EXPECT_EQ(post.status, 200);
  EXPECT_EQ(post.body, R"({"filesystem":false,"downloads":false,"process_control":false,"shell":false})");
  struct BodyCase {
    std::string content_type;
    std::string body;
    int status;
    std::string text_start;
  };
  const BodyCase bodies[] = {
      {"application/json", R"({"filesystem":true,"downloads":true})", 422,
       "Failed to deserialize the JSON body into the target type: missing field `process_control`"},
      {"text/plain", all_on.dump(), 415, "Expected request with `Content-Type: application/json`"},
      {"application/json", "{", 400, "Failed to parse the request body as JSON: "},
      {"application/json",
       R"({"filesystem":true,"filesystem":false,"downloads":true,"process_control":true})", 422,
       "Failed to deserialize the JSON body into the target type: duplicate field `filesystem`"},
      {"application/merge-patch+json; charset=utf-8", all_on.dump(), 200, "{"},
  };
  for (const auto& c : bodies) {
    auto reply = request("POST", "/remote-api/permissions",
                         {{"authorization", "Bearer " + tokens[0]}, {"content-type", c.content_type}}, c.body);
    EXPECT_EQ(reply.status, c.status) << c.body;
    EXPECT_EQ(reply.body.rfind(c.text_start, 0), 0u) << reply.body;
  }
  ASSERT_TRUE(call("set_remote_permissions", {{"permissions", {true, false, true}}}));
  EXPECT_EQ(get("/remote-api/permissions", tokens[0]).body,
            R"({"filesystem":true,"downloads":false,"process_control":true,"shell":false})");
  auto bad = call("set_remote_permissions", {{"permissions", {true, false}}});
  ASSERT_FALSE(bad);
  EXPECT_NE(bad.error().find("invalid args `permissions`"), std::string::npos) << bad.error();

  // Disconnect: another device's id → 403 and both stay; its own → 200.
  auto devices = *call("remote_connected_devices");
  std::string other_id = devices[1]["id"];
  std::string own_id = devices[0]["id"];
  auto other = request("POST", "/remote-api/disconnect", {{"authorization", "Bearer " + tokens[0]}},
                       json{{"id", other_id}}.dump());
  EXPECT_EQ(other.status, 403);
  EXPECT_EQ(other.body, "");
  EXPECT_EQ(call("remote_connected_devices")->size(), 5u);
  auto self = request("POST", "/remote-api/disconnect", {{"authorization", "Bearer " + tokens[0]}},
                      json::array({own_id}).dump());
  EXPECT_EQ(self.status, 200);
  EXPECT_EQ(get("/remote-api/config", tokens[0]).body, "Session ended — re-pair from the desktop.");

  ASSERT_TRUE(call("disconnect_remote_device", {{"deviceId", "dev-unknown"}}));
  EXPECT_EQ(call("remote_connected_devices")->size(), 4u);
  ASSERT_TRUE(call("disconnect_remote_device", {{"deviceId", other_id}}));
  EXPECT_EQ(call("remote_connected_devices")->size(), 3u);
  EXPECT_FALSE(call("set_remote_page_title", {{"title", 5}}));
}

TEST_F(RemoteTest, LifecycleAnswers) {
  auto stopped = *call("remote_server_status");
  EXPECT_EQ(stopped["running"], false);
  EXPECT_EQ(stopped["passcode"], "");
  EXPECT_EQ(stopped["passcodeExpiresAt"], 0);
  EXPECT_EQ(stopped.dump().find(R"({"lanUrl")"), 0u);

  auto started = start();
  EXPECT_EQ(started["port"], port());
  EXPECT_EQ(started["passcode"], passcode());
  EXPECT_EQ(started["passcodeExpiresAt"], clock.load() + 900);
  EXPECT_EQ(started["mobileUrl"], started["lanUrl"].get<std::string>() + "/mobile");
  std::string key = state.remote_services.session_key->snapshot();

  auto again = call("start_remote_server");
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), "Remote server already running");
  EXPECT_EQ(passcode(), started["passcode"]);
  EXPECT_EQ(state.remote_services.session_key->snapshot(), key);

  // Status regenerates an expired code only while running.
  clock += 900;
  auto status = *call("remote_server_status");
  EXPECT_EQ(status["running"], true);
  EXPECT_EQ(status["lifecycleBusy"], false);
  EXPECT_EQ(status["passcodeExpiresAt"], clock.load() + 900);
  EXPECT_EQ(status["passcode"], passcode());

  ASSERT_TRUE(call("set_remote_permissions", {{"permissions", {true, true, true, true}}}));
  ASSERT_TRUE(call("set_remote_page_title", {{"title", "Mine"}}));
  pair();
  auto restarted = *call("restart_remote_server");
  EXPECT_EQ(restarted["permissions"]["shell"], true);
  EXPECT_EQ(state.remote_services.page_title->snapshot(), "Mine");
  EXPECT_NE(state.remote_services.session_key->snapshot(), key);
  EXPECT_EQ(call("remote_connected_devices")->dump(), "[]");

  ASSERT_TRUE(call("stop_remote_server"));
  std::string kept = passcode();
  clock += 2000;
  auto after = *call("remote_server_status");
  EXPECT_EQ(after["running"], false);
  EXPECT_EQ(passcode(), kept);
  auto regenerated = *call("regenerate_remote_token");
  EXPECT_EQ(regenerated.get<std::string>(), passcode());
  EXPECT_TRUE(call("stop_remote_server"));
}

TEST_F(RemoteTest, TakenPortFailsTheStart) {
  asio::io_context io;
  asio::ip::tcp::acceptor holder(io, {asio::ip::make_address("0.0.0.0"), port()});
  auto answer = call("start_remote_server");
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), "Could not bind 0.0.0.0:" + std::to_string(port()) +
                                ": Address already in use. Another instance may be running — try Stop first.");
  auto status = *call("remote_server_status");
  EXPECT_EQ(status["running"], false);
  EXPECT_EQ(status["passcode"], "");
  holder.close();
  start();
  ASSERT_TRUE(call("stop_remote_server"));
  start();
}

TEST_F(RemoteTest, HostAndOriginGuard) {
  start();
  struct Case {
    std::string host;
    std::optional<std::string> origin;
    int status;
  };
  const std::string self = "127.0.0.1:" + std::to_string(port());
  const Case cases[] = {
      {self, std::nullopt, 403},  // wrong code, but through the guard
      {"localhost:" + std::to_string(port()), std::nullopt, 403},
      {self, "http://" + self, 403},
      {self, "http://attacker.example", 403},
      {"attacker.example", std::nullopt, 403},
  };
  const char* texts[] = {"Invalid code", "Invalid code", "Invalid code", "Cross-origin request refused.",
                         "Unknown host."};
  int i = 0;
  for (const auto& c : cases) {
    std::map<std::string, std::string> headers{{"host", c.host}};
    if (c.origin) headers["origin"] = *c.origin;
    clock += 61;
    auto reply = request("POST", "/remote-api/auth", headers, R"({"passcode":"x"})");
    EXPECT_EQ(reply.status, c.status) << c.host;
    EXPECT_EQ(reply.body, texts[i++]) << c.host;
  }
  EXPECT_EQ(request("GET", "/mobile", {{"host", "attacker.example"}}).body, "Unknown host.");
  auto ws = request("GET", "/ws",
                    {{"origin", "http://attacker.example"}, {"connection", "Upgrade"}, {"upgrade", "websocket"},
                     {"sec-websocket-version", "13"}, {"sec-websocket-key", "dGhlIHNhbXBsZSBub25jZQ=="}});
  EXPECT_EQ(ws.body, "Cross-origin request refused.");
}

TEST_F(RemoteTest, OversizedPairingBodyAndSlowHeads) {
  start();
  auto big = request("POST", "/remote-api/auth", {}, R"({"passcode":")" + std::string(5 * 1024, '1') + "\"}");
  EXPECT_EQ(big.status, 413);
  EXPECT_EQ(big.body.rfind("Failed to buffer the request body: ", 0), 0u) << big.body;
  // A head larger than 16 KiB is refused.
  auto huge = request("GET", "/mobile", {{"x-filler", std::string(17 * 1024, 'a')}});
  EXPECT_EQ(huge.status, 431);
}

// Route limits count the bytes read, whatever the framing; without a
// session a request reads a few KiB at most.
TEST_F(RemoteTest, ChunkedBodiesMeetTheRouteLimit) {
  start();
  const std::string token = pair();
  auto chunked = [](const std::string& target, const std::string& session, std::size_t size) {
    std::string head = "POST " + target +
                       " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
                       "Transfer-Encoding: chunked\r\nConnection: close\r\n";
    if (!session.empty()) head += "Authorization: Bearer " + session + "\r\n";
    char length[32];
    std::snprintf(length, sizeof length, "%zx", size);
    return head + "\r\n" + length + "\r\n" + std::string(size, ' ') + "\r\n0\r\n\r\n";
  };
  const struct {
    std::string target;
    bool with_session;
    std::size_t size;
    int status;
  } cases[] = {
      {"/remote-api/auth", false, 5 * 1024, 413},
      {"/remote-api/chat-event", true, 1024 * 1024 + 1, 413},
      {"/remote-api/chat-event", false, 8 * 1024, 401},
      {"/api/chat", false, 8 * 1024, 401},
  };
  for (const auto& c : cases) {
    auto session = velto::test::raw_http(port(), chunked(c.target, c.with_session ? token : "", c.size), {false});
    ASSERT_EQ(session.replies.size(), 1u) << c.target << ": " << session.failure;
    EXPECT_EQ(session.replies[0].status, c.status) << c.target << " " << c.size;
  }
}

TEST_F(RemoteTest, SixtyFifthConnectionOfOnePeerIsClosed) {
  start();
  asio::io_context io;
  std::vector<asio::ip::tcp::socket> held;
  for (int i = 0; i < 64; ++i) {
    held.emplace_back(io);
    held.back().connect({asio::ip::make_address("127.0.0.1"), port()});
  }
  // Let the server take them all.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  auto session = velto::test::raw_http(port(), "GET /remote-api/status HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", {false},
                                       std::chrono::seconds(3));
  EXPECT_TRUE(session.replies.empty() || session.replies[0].status == 0);
  held.pop_back();
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  auto later = velto::test::raw_http(port(),
                                     "GET /remote-api/status HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n",
                                     {false}, std::chrono::seconds(3));
  ASSERT_EQ(later.replies.size(), 1u) << later.failure;
  EXPECT_EQ(later.replies[0].status, 200);
}

TEST_F(RemoteTest, OrphanedTunnelsAreKilledBeforeTheBind) {
  auto bin = env.root() / "orphans";
  std::filesystem::create_directories(bin);
  auto program = bin / "cloudflared";
  std::filesystem::copy_file("/bin/dash", program);
  const std::string port_text = std::to_string(port());
  velto::test::ChildProcess orphan(
      {program.string(), "-c", "sleep 30 >/dev/null 2>&1; true", "tunnel", "--url", "http://127.0.0.1:" + port_text});
  velto::test::ChildProcess neighbour(
      {program.string(), "-c", "sleep 30 >/dev/null 2>&1; true", "tunnel", "--url", "localhost:" + port_text + "0"});
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  start();
  EXPECT_EQ(orphan.wait_exit(std::chrono::seconds(5)), 128 + 9);
  EXPECT_FALSE(neighbour.wait_exit(std::chrono::milliseconds(200)));
}

}  // namespace
}  // namespace velto::remote::test

namespace velto::remote::test {
namespace {

process::ChildHandle sleeping_child() {
  process::ChildCommand command("sleep");
  command.args = {"30"};
  auto child = process::spawn_child(command);
  EXPECT_TRUE(child);
  return std::move(*child);
}

TEST_F(RemoteTest, TunnelChildIsEndedByStopsAndSeenWhenItDies) {
  EXPECT_EQ(call("tunnel_status")->dump(), R"({"active":false,"url":null})");
  ASSERT_TRUE(call("stop_tunnel"));

  // A stop while the server is stopped still ends the tunnel and its URL.
  auto child = sleeping_child();
  pid_t pid = child.pid();
  state.remote_services.tunnel_child.emplace(std::move(child));
  state.remote_services.tunnel_url->set(std::string("https://velto-test-1.trycloudflare.com"));
  EXPECT_EQ(call("tunnel_status")->dump(), R"({"active":true,"url":"https://velto-test-1.trycloudflare.com"})");
  ASSERT_TRUE(call("stop_remote_server"));
  EXPECT_EQ(call("tunnel_status")->dump(), R"({"active":false,"url":null})");
  EXPECT_NE(::kill(pid, 0), 0);

  // A tunnel killed from outside reads as inactive and the QR falls back.
  auto started = start();
  auto dying = sleeping_child();
  pid = dying.pid();
  state.remote_services.tunnel_child.emplace(std::move(dying));
  state.remote_services.tunnel_url->set(std::string("https://velto-test-1.trycloudflare.com"));
  EXPECT_EQ((*call("remote_qr_code"))["url"], "https://velto-test-1.trycloudflare.com/mobile");
  ::kill(pid, SIGKILL);
  for (int i = 0; i < 100 && (*call("tunnel_status"))["active"] == true; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_EQ(call("tunnel_status")->dump(), R"({"active":false,"url":null})");
  EXPECT_EQ((*call("remote_qr_code"))["url"], started["mobileUrl"]);
  EXPECT_EQ((*call("remote_server_status"))["tunnelActive"], false);
}

}  // namespace
}  // namespace velto::remote::test
