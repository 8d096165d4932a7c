// The ComfyUI API stand-in (tests/standins/comfyui/api_server.py) on a free
// loopback port, with its test controls.
#pragma once

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "comfy_test_fixture.h"
#include "support/child_process.h"
#include "support/http_get.h"

namespace velto::test::comfy {

// Owns the server process for as long as the object lives. The constructor returns once the server
// has announced its port, so requests can be sent straight away.
class ApiStandin {
 public:
  ApiStandin() {
    child_ = std::make_unique<ChildProcess>(std::vector<std::string>{
        "/usr/bin/python3", (standins() / "comfyui" / "api_server.py").string()});
    auto line = child_->wait_for_line("listening on", std::chrono::seconds(10));
    if (!line) throw std::runtime_error("the ComfyUI stand-in did not start");
    port_ = static_cast<uint16_t>(std::stoi(line->substr(line->rfind(':') + 1)));
  }
  uint16_t port() const { return port_; }
  json post(const std::string& path, const json& body) {
    auto reply = http_request(port_, "POST", path, {{"Content-Type", "application/json"}}, body.dump());
    // Parsing runs with exceptions off: a reply that is not JSON comes back as a discarded value
    // for the caller to check, while the two readers below throw.
    return json::parse(reply.body, nullptr, false);
  }
  int open_sockets() {
    return json::parse(http_request(port_, "GET", "/__ws/open").body)["open"].get<int>();
  }
  std::vector<std::string> ws_requests() {
    std::vector<std::string> paths;
    for (const auto& entry : json::parse(http_request(port_, "GET", "/__log").body)) {
      std::string path = entry["path"];
      // A prefix match, so paths with a query string after /ws are kept too, in log order.
      if (path.starts_with("/ws")) paths.push_back(path);
    }
    return paths;
  }

 private:
  std::unique_ptr<ChildProcess> child_;
  uint16_t port_ = 0;
};

}  // namespace velto::test::comfy
