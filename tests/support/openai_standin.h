// OpenAiStandin: runs tests/standins/openai/server.py on a loopback address
// and free port for the life of the fixture (see the script for its paths).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/child_process.h"

namespace velto::test {

class OpenAiStandin {
 public:
  explicit OpenAiStandin(const std::string& host = "127.0.0.1");
  // With the script's extra options, e.g. {"--models", "a,b", "--key", "k"}.
  OpenAiStandin(const std::string& host, const std::vector<std::string>& options);

  uint16_t port() const { return port_; }
  const std::string& host() const { return host_; }
  // "http://<host>:<port><path>"
  std::string url(const std::string& path) const;
  // What the server recorded, as the JSON list of its /__log path.
  nlohmann::json log() const;
  // Waits (bounded) until the log holds an entry with this event and path prefix.
  bool wait_for_event(const std::string& event, const std::string& path_prefix,
                      std::chrono::milliseconds limit) const;

 private:
  std::string host_;
  uint16_t port_ = 0;
  std::unique_ptr<ChildProcess> child_;
};

}  // namespace velto::test
