// StandinServer: runs one of our Python stand-in servers (tests/standins/...)
// on a loopback address for the life of the fixture, and reads what it
// recorded from its "/__log" path.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/child_process.h"
#include "support/http_get.h"

namespace velto::test {

class StandinServer {
 public:
  // `script` is relative to tests/standins/.
  StandinServer(const std::string& script, std::vector<std::string> extra_args = {},
                const std::map<std::string, std::string>& env = {}) {
    std::vector<std::string> argv{"/usr/bin/python3", std::string(VELTO_SOURCE_DIR) + "/tests/standins/" + script};
    for (auto& arg : extra_args) argv.push_back(std::move(arg));
    child_ = std::make_unique<ChildProcess>(argv, env);
    auto line = child_->wait_for_line("listening on", std::chrono::seconds(10));
    if (!line) throw std::runtime_error("the stand-in " + script + " did not start: " + child_->output());
    port_ = static_cast<uint16_t>(std::stoi(line->substr(line->rfind(':') + 1)));
  }

  uint16_t port() const { return port_; }
  std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }
  std::string url(const std::string& path) const { return base() + path; }

  nlohmann::json log() const {
    auto reply = http_request(port_, "GET", "/__log");
    return nlohmann::json::parse(reply.body);
  }

  // Waits (bounded) until the log holds at least `count` entries.
  nlohmann::json wait_for_log(size_t count, std::chrono::milliseconds limit = std::chrono::seconds(5)) const {
    auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
      auto entries = log();
      if (entries.size() >= count || std::chrono::steady_clock::now() >= deadline) return entries;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }

 private:
  uint16_t port_ = 0;
  std::unique_ptr<ChildProcess> child_;
};

}  // namespace velto::test
