// SearchStandin: tests/standins/search/server.py on a loopback port, scripted
// with the given routes, and the SearchEndpoints that point every outside
// search service (and the local engine) at it.
#pragma once

#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>

#include <curl/curl.h>
#include <nlohmann/json.hpp>

#include "agent/search_endpoints.h"
#include "support/child_process.h"
#include "support/temp_env.h"

namespace velto::test {

class SearchStandin {
 public:
  explicit SearchStandin(const nlohmann::json& routes, const std::string& host = "127.0.0.1") {
    auto folder = make_temp_dir("search-standin");
    auto script = folder / "script.json";
    std::ofstream(script) << nlohmann::json{{"routes", routes}}.dump();
    std::string server = std::string(VELTO_SOURCE_DIR) + "/tests/standins/search/server.py";
    child_ = std::make_unique<ChildProcess>(
        std::vector<std::string>{"/usr/bin/python3", server, "--script", script.string(), "--host", host});
    auto line = child_->wait_for_line("listening on", std::chrono::seconds(10));
    if (!line) throw std::runtime_error("the search stand-in did not start: " + child_->output());
    base_ = "http://" + host + ":" + line->substr(line->rfind(' ') + 1);
  }

  const std::string& base() const { return base_; }

  agent::SearchEndpoints endpoints() const {
    agent::SearchEndpoints endpoints;
    endpoints.brave = base_ + "/brave";
    endpoints.tavily = base_ + "/tavily";
    endpoints.duckduckgo = base_ + "/ddg";
    endpoints.wikipedia = base_ + "/wiki-{lang}";
    endpoints.local_engine = base_ + "/local";
    return endpoints;
  }

  nlohmann::json log() const {
    CURL* easy = curl_easy_init();
    std::string body;
    std::string target = base_ + "/__log";
    curl_easy_setopt(easy, CURLOPT_URL, target.c_str());
    curl_easy_setopt(easy, CURLOPT_PROXY, "");
    curl_easy_setopt(easy, CURLOPT_TIMEOUT, 10L);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, +[](char* data, size_t size, size_t count, void* out) {
      static_cast<std::string*>(out)->append(data, size * count);
      return size * count;
    });
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, &body);
    CURLcode code = curl_easy_perform(easy);
    curl_easy_cleanup(easy);
    if (code != CURLE_OK) throw std::runtime_error("the search stand-in's log could not be read");
    return nlohmann::json::parse(body);
  }

 private:
  std::string base_;
  std::unique_ptr<ChildProcess> child_;
};

}  // namespace velto::test
