// The engine key and the addresses of this process's own engine servers.
//
//   engine_api_key        64 hex characters, made once per process on first
//                         use, kept only in memory, never logged
//   engine_bearer_header  "Bearer " + the key
//   engine_ports_in_use   the port of the running engine server, then that of
//                         the embeddings server (0 to 2 entries)
//   is_localhost_url      http (not https) to localhost, 127.x.x.x or ::1 on
//                         one of the given ports; never fails
//   with_engine_auth      adds the bearer header to a request for one of
//                         this process's engines
//   engine_key_for        the key for such a URL, else null (the command)
//
// Thread-safe.
#pragma once

#include "engine/members.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace velto::net {
struct HttpRequest;
}

namespace velto::engine {

const std::string& engine_api_key();
std::string engine_bearer_header();
std::vector<uint16_t> engine_ports_in_use(engine::EngineMembers state);
bool is_localhost_url(std::string_view url, const std::vector<uint16_t>& ports);
void with_engine_auth(net::HttpRequest& request, const std::vector<uint16_t>& ports);
nlohmann::json engine_key_for(engine::EngineMembers state, const std::string& url);

}  // namespace velto::engine
