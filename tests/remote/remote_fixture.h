// A remote-access test world: an AppState whose remote server listens on a
// free port, its clock driven by the test, the runtime and the real command
// table, and clients: the Beast client from 127.0.0.1 and curl from other
// loopback addresses (distinct peers).
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "../core/dispatch_fixture.h"
#include "app/app_state.h"
#include "core/dispatcher.h"
#include "core/runtime.h"
#include "remote/remote_services.h"
#include "support/child_process.h"
#include "support/http_get.h"
#include "support/loopback_port.h"
#include "support/program_table.h"
#include "support/temp_env.h"

namespace velto::remote::test {

using nlohmann::json;
using velto::test::HttpReply;

struct CurlReply {
  int status = 0;
  std::vector<std::pair<std::string, std::string>> headers;  // names lower-cased, in order
  std::string body;

  std::vector<std::string> all(const std::string& name) const {
    std::vector<std::string> out;
    for (const auto& [key, value] : headers) {
      if (key == name) out.push_back(value);
    }
    return out;
  }
};

inline app::AppStateInit quiet_init() {
  app::AppStateInit init;
  init.ollama_base = "http://127.0.0.1:9";
  init.comfyui_host = "";
  return init;
}

class RemoteTest : public ::testing::Test {
 protected:
  RemoteTest() {
    state.remote_services.port = velto::test::unused_loopback_port();
    auto system = system_remote_sources();
    state.remote_services.sources = std::make_shared<RemoteSources>(
        RemoteSources{[this] { return clock.load(); }, system->random_bytes});
  }

  void TearDown() override {
    call("stop_remote_server", json::object());
    runtime.stop();
  }

  core::CommandAnswer call(const std::string& name, json args = json::object()) {
    velto::test::AnswerLog log;
    auto record = velto::test::make_call(name, std::move(args), log);
    core::dispatch_call(dispatcher, std::move(record));
    EXPECT_TRUE(log.wait_for(1, std::chrono::seconds(30))) << name << " did not answer";
    auto answers = log.answers();
    if (answers.empty()) return std::unexpected(std::string("no answer"));
    return answers[0];
  }

  uint16_t port() const { return state.remote_services.port; }

  json start(json args = json::object()) {
    auto answer = call("start_remote_server", std::move(args));
    EXPECT_TRUE(answer) << (answer ? "" : answer.error());
    return answer ? json::parse(answer->dump()) : json();
  }

  std::string passcode() { return state.remote_services.pairing->lock()->passcode; }

  HttpReply request(const std::string& method, const std::string& target,
                    std::map<std::string, std::string> headers = {}, const std::string& body = {}) {
    if (!body.empty() && !headers.contains("content-type")) headers["content-type"] = "application/json";
    return velto::test::http_request(port(), method, target, headers, body);
  }
  HttpReply get(const std::string& target, const std::string& token = {}) {
    std::map<std::string, std::string> headers;
    if (!token.empty()) headers["authorization"] = "Bearer " + token;
    return request("GET", target, headers);
  }

  // curl from `from` (a loopback address) with the given extra arguments.
  CurlReply curl(const std::string& from, const std::string& method, const std::string& target,
                 const std::vector<std::string>& extra = {}) {
    std::vector<std::string> argv = {"/usr/bin/curl", "-s", "-i", "--max-time", "10", "--interface", from, "-X", method};
    argv.insert(argv.end(), extra.begin(), extra.end());
    argv.push_back("http://127.0.0.1:" + std::to_string(port()) + target);
    velto::test::ChildProcess child(argv);
    child.wait_exit(std::chrono::seconds(15));
    std::string text = child.output();
    CurlReply reply;
    auto end = text.find("\r\n\r\n");
    if (end == std::string::npos) {
      ADD_FAILURE() << "curl answered no reply: " << text;
      return reply;
    }
    std::string head = text.substr(0, end);
    reply.body = text.substr(end + 4);
    size_t line_end = head.find("\r\n");
    std::string status_line = head.substr(0, line_end);
    reply.status = std::stoi(status_line.substr(status_line.find(' ') + 1, 3));
    while (line_end != std::string::npos) {
      size_t next = head.find("\r\n", line_end + 2);
      std::string line = head.substr(line_end + 2, next == std::string::npos ? std::string::npos : next - line_end - 2);
      auto colon = line.find(':');
      if (colon != std::string::npos) {
        std::string name = line.substr(0, colon);
        for (auto& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        std::string value = line.substr(colon + 1);
        value.erase(0, value.find_first_not_of(' '));
        reply.headers.emplace_back(name, value);
      }
      line_end = next;
    }
    return reply;
  }

  CurlReply pair_from(const std::string& from, const std::string& code, std::vector<std::string> extra = {}) {
    extra.insert(extra.end(), {"-H", "content-type: application/json", "--data", json{{"passcode", code}}.dump()});
    return curl(from, "POST", "/remote-api/auth", extra);
  }

  // Pairs from `from` with the current code; the token.
  std::string pair(const std::string& from = "127.0.0.1") {
    auto reply = pair_from(from, passcode());
    EXPECT_EQ(reply.status, 200) << reply.body;
    auto body = json::parse(reply.body, nullptr, false);
    return body.is_object() ? body.value("token", "") : "";
  }

  std::atomic<uint64_t> clock{1'700'000'000};
  velto::test::TempEnv env;
  app::AppState state{quiet_init()};
  core::Runtime runtime{3, 4};
  velto::test::ProgramTable program{state};
  core::Dispatcher dispatcher{program.table, runtime};
};

}  // namespace velto::remote::test
