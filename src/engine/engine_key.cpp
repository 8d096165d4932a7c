/*
 * Holds the key shared with this process's engine servers and decides which URLs may receive it.
 * engine_ports_in_use reads the live ports from both server slots, and is_localhost_url matches a
 * URL against such a list. with_engine_auth and engine_key_for hand the key out only after that
 * match.
 */
#include "engine/engine_key.h"

#include <algorithm>

#include "core/local_api_token.h"
#include "engine/members.h"
#include "net/host_rules.h"
#include "net/http_client.h"
#include "net/url.h"

namespace velto::engine {

const std::string& engine_api_key() {
  static const std::string key = backends::generate_local_api_token();
  return key;
}

std::string engine_bearer_header() { return "Bearer " + engine_api_key(); }

std::vector<uint16_t> engine_ports_in_use(engine::EngineMembers state) {
  std::vector<uint16_t> ports;
  // The lock guard ends with its own if statement, so the two slots are never held together and no
  // lock order arises here.
  if (auto engine = state.engine_server.lock(); engine->has_value()) ports.push_back((*engine)->port);
  if (auto embed = state.embed_server.lock(); embed->has_value()) ports.push_back((*embed)->port);
  return ports;
}

bool is_localhost_url(std::string_view text, const std::vector<uint16_t>& ports) {
  auto url = net::parse_url(text);
  if (!url || url->scheme != "http") return false;
  std::string host = url->host_text();
  bool loopback = host == "localhost" || host == "[::1]";
  if (!loopback) {
    auto address = net::parse_ip(host);
    loopback = address && !address->v6 && (address->v4 >> 24) == 127;
  }
  if (!loopback) return false;
  uint16_t port = url->port_or_default().value_or(80);
  return std::find(ports.begin(), ports.end(), port) != ports.end();
}

void with_engine_auth(net::HttpRequest& request, const std::vector<uint16_t>& ports) {
  if (is_localhost_url(request.url, ports)) {
    request.headers.push_back({"Authorization", engine_bearer_header()});
  }
}

nlohmann::json engine_key_for(engine::EngineMembers state, const std::string& url) {
  if (!is_localhost_url(url, engine_ports_in_use(state))) return nullptr;
  return engine_api_key();
}

}  // namespace velto::engine
