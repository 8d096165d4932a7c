#include "agent/oauth_request.h"

#include <vector>

#include "core/lossy_utf8.h"
#include "core/text.h"

namespace velto::agent {
namespace {

constexpr std::string_view kPageStart =
    "<!doctype html><html><body style=\"font-family:-apple-system,system-ui,sans-serif;background:#161616;"
    "color:#e5e5e5;display:flex;align-items:center;justify-content:center;height:100vh;margin:0\"><p>";
constexpr std::string_view kPageEnd = "</p></body></html>";
constexpr std::string_view kSuccess = "Signed in — you can close this tab and return to Velto AI.";
constexpr std::string_view kFailure = "Sign-in didn't complete — you can close this tab and try again in Velto AI.";
constexpr std::string_view kWaiting =
    "Velto AI is waiting for a sign-in here, and this request was not it. Close this tab and start the sign-in "
    "again from Velto AI.";

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

std::vector<std::string_view> split_white(std::string_view line) {
  std::vector<std::string_view> pieces;
  size_t at = 0;
  while (at < line.size()) {
    while (at < line.size() && is_space(line[at])) ++at;
    const size_t start = at;
    while (at < line.size() && !is_space(line[at])) ++at;
    if (at > start) pieces.push_back(line.substr(start, at - start));
  }
  return pieces;
}

std::vector<std::string_view> split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  for (;;) {
    const auto at = text.find(separator, start);
    parts.push_back(text.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start));
    if (at == std::string_view::npos) return parts;
    start = at + 1;
  }
}

bool equals_ignoring_case(std::string_view a, std::string_view b) {
  return core::to_lower_ascii(a) == core::to_lower_ascii(b);
}

}  // namespace

bool callback_head_complete(std::string_view bytes) {
  return bytes.size() >= kCallbackHeadLimit || bytes.find("\r\n\r\n") != std::string_view::npos;
}

CallbackVerdict judge_callback_request(std::string_view bytes, uint16_t port) {
  CallbackVerdict verdict;
  const std::string text = process::lossy_utf8(bytes);
  std::vector<std::string_view> lines = split(text, '\n');
  for (auto& line : lines) {
    if (line.ends_with('\r')) line.remove_suffix(1);
  }
  const auto request = split_white(lines.front());
  if (request.size() < 2 || request[0] != "GET") return verdict;
  const std::string_view target = request[1];
  const auto question = target.find('?');
  const std::string_view path = target.substr(0, question);
  const std::string_view query = question == std::string_view::npos ? std::string_view() : target.substr(question + 1);
  if (path != "/callback") return verdict;
  bool has_result = false;
  bool has_error = false;
  for (std::string_view parameter : split(query, '&')) {
    has_result = has_result || parameter.starts_with("code=") || parameter.starts_with("error=");
    has_error = has_error || parameter.starts_with("error=");
  }
  if (!has_result) return verdict;

  const std::string own_port = std::to_string(port);
  bool host_ok = false;
  for (size_t i = 1; i < lines.size(); ++i) {
    const auto colon = lines[i].find(':');
    if (colon == std::string_view::npos) continue;
    const std::string name = core::to_lower_ascii(core::trim(lines[i].substr(0, colon)));
    const std::string_view value = core::trim(lines[i].substr(colon + 1));
    if (name == "host") {
      host_ok = value == "127.0.0.1:" + own_port || value == "localhost:" + own_port;
    } else if (name == "origin") {
      return verdict;
    } else if (name == "sec-fetch-mode") {
      if (!equals_ignoring_case(value, "navigate")) return verdict;
    } else if (name == "sec-fetch-dest") {
      if (!equals_ignoring_case(value, "document")) return verdict;
    }
  }
  if (!host_ok) return verdict;
  verdict.accepted = true;
  verdict.failed_sign_in = has_error;
  verdict.query = std::string(query);
  return verdict;
}

std::string callback_response(const CallbackVerdict& verdict) {
  const std::string_view sentence = !verdict.accepted ? kWaiting : verdict.failed_sign_in ? kFailure : kSuccess;
  const std::string page = std::string(kPageStart) + std::string(sentence) + std::string(kPageEnd);
  return std::string("HTTP/1.1 ") + (verdict.accepted ? "200 OK" : "404 Not Found") +
         "\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: " + std::to_string(page.size()) +
         "\r\nConnection: close\r\n\r\n" + page;
}

}  // namespace velto::agent
