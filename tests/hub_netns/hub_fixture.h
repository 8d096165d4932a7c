// The stand-in model hub (tests/standins/downloads/server.py with --hub) on
// public-looking addresses of this program's private network namespace, where
// "huggingface.co" names 203.0.113.10 and "storage.test" 203.0.113.20, so the
// real external-fetch guard vets and pins every hop as it does for the hub.
#pragma once

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <curl/curl.h>
#include <nlohmann/json.hpp>

#include "support/child_process.h"

namespace velto::test {

// Why the namespace could not be entered, or nothing.
const std::optional<std::string>& hub_network_failure();

inline constexpr const char* kHubAddress = "203.0.113.10";
inline constexpr const char* kStorageAddress = "203.0.113.20";

// One run of the stand-in, serving the repositories of a JSON file.
class HubStandin {
 public:
  HubStandin(const std::string& address, const std::filesystem::path& repos) {
    const std::string script = std::string(VELTO_SOURCE_DIR) + "/tests/standins/downloads/server.py";
    child_ = std::make_unique<ChildProcess>(
        std::vector<std::string>{"/usr/bin/python3", script, "--host", address, "--hub", repos.string()});
    auto line = child_->wait_for_line("listening on", std::chrono::seconds(20));
    if (!line) throw std::runtime_error("the hub stand-in did not start: " + child_->output());
    port_ = static_cast<uint16_t>(std::stoi(line->substr(line->rfind(':') + 1)));
  }
  uint16_t port() const { return port_; }
  std::string base(const std::string& name) const { return "http://" + name + ":" + std::to_string(port_); }
  // Every request the stand-in recorded: {method, path, headers, at}.
  nlohmann::json requests(const std::string& name) const {
    CURL* easy = curl_easy_init();
    std::string body;
    const std::string target = base(name) + "/__requests";
    curl_easy_setopt(easy, CURLOPT_URL, target.c_str());
    curl_easy_setopt(easy, CURLOPT_PROXY, "");
    curl_easy_setopt(easy, CURLOPT_TIMEOUT, 10L);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, +[](char* data, size_t size, size_t count, void* out) {
      static_cast<std::string*>(out)->append(data, size * count);
      return size * count;
    });
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, &body);
    const CURLcode code = curl_easy_perform(easy);
    curl_easy_cleanup(easy);
    if (code != CURLE_OK) throw std::runtime_error("the stand-in's requests could not be read");
    return nlohmann::json::parse(body);
  }

 private:
  uint16_t port_ = 0;
  std::unique_ptr<ChildProcess> child_;
};

inline void write_json(const std::filesystem::path& path, const nlohmann::json& value) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path) << value.dump();
}

}  // namespace velto::test
