// The five local API commands and their registration.
//
//   start_local_api      stops a running server, then binds and serves a new
//                        run on 127.0.0.1 (or 0.0.0.0 with lan) and records it
//   stop_local_api       closes the listener before answering {"running": false}
//   local_api_status     {"running": true, "address"} or {"running": false}
//   local_api_new_token  64 lowercase hex characters from a secure source
//   local_api_usage      the run's counters, or {"running": false}
//
// The backend keeps nothing of the local API on disk. Safe from any thread:
// the slot's lock is held only to take, put or read the record.
#pragma once

#include <utility>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>
#include <chrono>
#include <expected>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "backends/local_api/config.h"
#include "core/command_table.h"
#include "core/result.h"
#include "backends/members.h"


namespace velto::backends::local_api {

struct StartArgs {
  std::optional<uint16_t> port;
  std::optional<bool> lan;
  std::string token;
  std::optional<std::vector<Upstream>> upstreams;
  std::optional<std::vector<std::string>> cors_origins;
};

using Json = nlohmann::ordered_json;

// `catalogue_timeout` is the limit of each catalogue query (4 s in the program).
core::Result<Json> start_local_api_on(
    boost::asio::io_context& io, backends::BackendsMembers state, StartArgs args,
    std::chrono::milliseconds catalogue_timeout = std::chrono::seconds(4));
boost::asio::awaitable<Json> stop_local_api(backends::BackendsMembers state);
Json local_api_status(backends::BackendsMembers state);
Json local_api_usage(backends::BackendsMembers state);

void register_local_api_commands(core::CommandTable& table, backends::BackendsMembers members);

}  // namespace velto::backends::local_api
