// A signed update feed for tests: a minisign key pair made at test time, a
// folder of files served by the feed stand-in (tests/standins/update_feed/
// server.py) on a loopback port, and a manifest naming the AppImage.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/child_process.h"

namespace velto::test {

class UpdateFeed {
 public:
  explicit UpdateFeed(const std::filesystem::path& root);
  // Whether minisign made the keys and the feed is listening.
  bool ready() const { return ok_ && port_ > 0; }
  std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }
  // The base64 text of the public-key file, as the updater settings hold it.
  std::string pubkey() const;

  // Publishes `bytes` as "Velto.AI.AppImage" with its signature and writes
  // the manifest at `name` with `version` (plus `extra` members); answers the
  // manifest (callers may spoil it and put it again).
  nlohmann::json publish(const std::string& bytes, bool legacy = false, const std::string& version = "3.1.0",
                         const nlohmann::json& extra = nlohmann::json::object(),
                         const std::string& name = "manifest.json");
  void put(const std::string& name, const std::string& bytes);
  // The request paths the feed saw so far.
  std::vector<std::string> requests();

 private:
  std::filesystem::path keys_;
  std::filesystem::path files_;
  bool ok_ = false;
  std::unique_ptr<ChildProcess> server_;
  int port_ = 0;
};

// Runs a program to its end; true when it exited with 0 within 30 seconds.
bool run_tool(const std::vector<std::string>& argv);

}  // namespace velto::test
