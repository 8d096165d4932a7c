#include "support/openai_standin.h"

#include <stdexcept>
#include <thread>

#include <curl/curl.h>

namespace velto::test {

OpenAiStandin::OpenAiStandin(const std::string& host) : OpenAiStandin(host, {}) {}

OpenAiStandin::OpenAiStandin(const std::string& host, const std::vector<std::string>& options) : host_(host) {
  std::string script = std::string(VELTO_SOURCE_DIR) + "/tests/standins/openai/server.py";
  std::vector<std::string> argv{"/usr/bin/python3", script, "--host", host};
  argv.insert(argv.end(), options.begin(), options.end());
  child_ = std::make_unique<ChildProcess>(argv);
  auto line = child_->wait_for_line("listening on", std::chrono::seconds(10));
  if (!line) throw std::runtime_error("the OpenAI stand-in did not start: " + child_->output());
  port_ = static_cast<uint16_t>(std::stoi(line->substr(line->rfind(':') + 1)));
}

std::string OpenAiStandin::url(const std::string& path) const {
  return "http://" + host_ + ":" + std::to_string(port_) + path;
}

nlohmann::json OpenAiStandin::log() const {
  CURL* easy = curl_easy_init();
  std::string body;
  std::string target = url("/__log");
  curl_easy_setopt(easy, CURLOPT_URL, target.c_str());
  curl_easy_setopt(easy, CURLOPT_PROXY, "");
  curl_easy_setopt(easy, CURLOPT_TIMEOUT, 10L);
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION,
                   +[](char* data, size_t size, size_t count, void* out) {
                     static_cast<std::string*>(out)->append(data, size * count);
                     return size * count;
                   });
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, &body);
  CURLcode code = curl_easy_perform(easy);
  curl_easy_cleanup(easy);
  if (code != CURLE_OK) throw std::runtime_error("the stand-in's log could not be read");
  return nlohmann::json::parse(body);
}

bool OpenAiStandin::wait_for_event(const std::string& event, const std::string& path_prefix,
                                   std::chrono::milliseconds limit) const {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    for (const auto& entry : log()) {
      if (entry["event"] == event && entry["path"].get<std::string>().starts_with(path_prefix)) {
        return true;
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

}  // namespace velto::test
