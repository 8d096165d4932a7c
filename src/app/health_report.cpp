#include "app/health_report.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>

#include <future>

#include "app/app_state.h"
#include "core/text.h"
#include "core/version.h"
#include "net/http_client.h"

namespace velto::app {
using namespace velto::core;
namespace {

struct UrlParts {
  std::string scheme;
  std::string host;  // brackets of an IPv6 literal removed
  std::string port;  // empty when the URL names none
};

// Enough of URL syntax for http(s) addresses: scheme, authority, host, port.
std::optional<UrlParts> split_url(const std::string& url) {
  const size_t colon = url.find("://");
  if (colon == std::string::npos) return std::nullopt;
  UrlParts parts;
  parts.scheme = to_lower_ascii(url.substr(0, colon));
  if (parts.scheme != "http" && parts.scheme != "https") return std::nullopt;
  std::string authority = url.substr(colon + 3);
  authority = authority.substr(0, authority.find_first_of("/?#"));
  if (const size_t at = authority.rfind('@'); at != std::string::npos) {
    authority = authority.substr(at + 1);
  }
  if (authority.starts_with("[")) {
    const size_t close = authority.find(']');
    if (close == std::string::npos) return std::nullopt;
    parts.host = authority.substr(1, close - 1);
    std::string rest = authority.substr(close + 1);
    if (!rest.empty()) {
      if (rest[0] != ':') return std::nullopt;
      parts.port = rest.substr(1);
    }
  } else {
    const size_t port_at = authority.rfind(':');
    parts.host = authority.substr(0, port_at);
    if (port_at != std::string::npos) parts.port = authority.substr(port_at + 1);
  }
  for (char c : parts.port) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  if (parts.port.size() > 5 || (!parts.port.empty() && std::stoul(parts.port) > 65535)) {
    return std::nullopt;
  }
  for (char c : parts.host) {
    if (c == ' ' || c == '\t' || c == '<' || c == '>' || c == '\\' || c == '"') return std::nullopt;
  }
  return parts;
}

bool is_loopback_address(const sockaddr* address) {
  if (address->sa_family == AF_INET) {
    const auto* v4 = reinterpret_cast<const sockaddr_in*>(address);
    return (ntohl(v4->sin_addr.s_addr) >> 24) == 127;
  }
  if (address->sa_family == AF_INET6) {
    const auto* v6 = reinterpret_cast<const sockaddr_in6*>(address);
    return IN6_IS_ADDR_LOOPBACK(&v6->sin6_addr);
  }
  return false;
}

}  // namespace

nlohmann::ordered_json probe_result_json(const ProbeResult& result) {
  nlohmann::ordered_json out;
  out["status"] = result.status;
  out["detail"] = result.detail;
  out["endpoint"] = result.endpoint;
  return out;
}

std::string first_characters(const std::string& text, size_t count) {
  size_t i = 0;
  size_t seen = 0;
  while (i < text.size() && seen < count) {
    const auto c = static_cast<unsigned char>(text[i]);
    i += c < 0x80 ? 1 : (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 1;
    ++seen;
  }
  return text.substr(0, std::min(i, text.size()));
}

std::string classify_probe_failure(const std::string& error_text, bool timed_out) {
  // "Couldn't connect to server" is curl's own wording for CURLE_COULDNT_CONNECT.
  for (const char* refused : {"Couldn't connect to server", "Connection refused", "ConnectFailed",
                              "actively refused"}) {
    if (error_text.find(refused) != std::string::npos) return "unreachable";
  }
  return timed_out ? "timeout" : "error";
}

bool url_host_is_loopback(const std::string& url) {
  const auto parts = split_url(url);
  if (!parts || parts->host.empty()) return false;
  in_addr v4{};
  in6_addr v6{};
  if (inet_pton(AF_INET, parts->host.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
  if (inet_pton(AF_INET6, parts->host.c_str(), &v6) == 1) return IN6_IS_ADDR_LOOPBACK(&v6);
  const std::string service = parts->port.empty() ? parts->scheme : parts->port;
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (getaddrinfo(parts->host.c_str(), service.c_str(), &hints, &found) != 0 || found == nullptr) {
    return false;
  }
  bool all_loopback = true;
  for (addrinfo* entry = found; entry != nullptr; entry = entry->ai_next) {
    all_loopback = all_loopback && is_loopback_address(entry->ai_addr);
  }
  freeaddrinfo(found);
  return all_loopback;
}

ProbeResult probe_health_endpoint(const std::string& url, std::chrono::milliseconds limit) {
  ProbeResult result{"ok", "", url};
  net::HttpRequest request;
  request.url = url;
  request.total_timeout = limit;
  if (url_host_is_loopback(url)) request.connect_timeout = limit / 3;
  auto response = net::http_call(request);
  if (response) {
    const int status = response->head.status;
    if (status < 200 || status > 299) {
      result.status = "error";
      result.detail = "HTTP " + std::to_string(status);
    }
    return result;
  }
  const std::string text = response.error().message;
  result.detail = first_characters(text, 160);
  result.status = classify_probe_failure(text, response.error().kind == ErrorKind::kTimedOut);
  return result;
}

std::string ollama_endpoint(const std::string& ollama_base) {
  std::string base = ollama_base;
  while (!base.empty() && base.back() == '/') base.pop_back();
  return base + "/api/tags";
}

std::string comfyui_endpoint(const std::string& host, uint16_t port) {
  return "http://" + host + ":" + std::to_string(port) + "/system_stats";
}

std::string lm_studio_endpoint(const std::optional<std::string>& base) {
  const std::string fallback = "http://127.0.0.1:1234/v1/models";
  if (!base) return fallback;
  std::string text(trim(*base));
  while (!text.empty() && text.back() == '/') text.pop_back();
  if (text.empty()) return fallback;
  if (!text.starts_with("http://") && !text.starts_with("https://")) text = "http://" + text;
  const auto parts = split_url(text);
  if (!parts || parts->host.empty()) return fallback;
  return text + "/models";
}

HealthEndpoints health_endpoints(AppState& state, const std::optional<std::string>& lm_studio_base) {
  HealthEndpoints endpoints;
  endpoints.ollama = ollama_endpoint(state.ollama_base.snapshot());
  endpoints.comfyui = comfyui_endpoint(state.comfyui_host.snapshot(), state.comfyui_port.snapshot());
  endpoints.lm_studio = lm_studio_endpoint(lm_studio_base);
  return endpoints;
}

nlohmann::ordered_json system_health_report(const HealthEndpoints& endpoints,
                                            const HealthOptions& options) {
  const auto limit = options.probe_limit;
  auto ollama = std::async(std::launch::async, probe_health_endpoint, endpoints.ollama, limit);
  auto comfyui = std::async(std::launch::async, probe_health_endpoint, endpoints.comfyui, limit);
  auto lm_studio = std::async(std::launch::async, probe_health_endpoint, endpoints.lm_studio, limit);
  const ProbeResult ollama_result = ollama.get();
  const ProbeResult comfyui_result = comfyui.get();
  const ProbeResult lm_studio_result = lm_studio.get();
  const HostFacts facts = collect_host_facts(options.host);
  nlohmann::ordered_json out;
  out["version"] = kVersion;
  out["host"] = host_facts_json(facts);
  out["ollama"] = probe_result_json(ollama_result);
  out["comfyui"] = probe_result_json(comfyui_result);
  out["lm_studio"] = probe_result_json(lm_studio_result);
  return out;
}

}  // namespace velto::app
