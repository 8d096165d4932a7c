#include "backends/local_api/commands.h"

#include <boost/asio/execution/context.hpp>
#include <boost/asio/query.hpp>
#include <boost/asio/this_coro.hpp>
#include <spdlog/spdlog.h>
#include <system_error>

#include "backends/local_api/pipeline.h"
#include "backends/local_api/server_record.h"
#include "core/local_api_token.h"
#include "backends/members.h"
#include "core/command_handler.h"
#include "core/text.h"

namespace velto::backends::local_api {
namespace {

namespace asio = boost::asio;

constexpr uint64_t kBodyLimit = 2 * 1024 * 1024;

std::string address_text(const net::tcp::endpoint& endpoint) {
  return endpoint.address().to_string() + ":" + std::to_string(endpoint.port());
}

// Takes the record out of the slot (a poisoned slot cannot happen here: the
// lock is a plain mutex that no holder leaves broken).
std::optional<LocalApiServer> take_record(backends::BackendsMembers state) {
  auto slot = state.local_api.lock();
  return std::exchange(*slot, std::nullopt);
}

}  // namespace

LocalApiStopSignal::~LocalApiStopSignal() {
  if (auto server = server_.lock()) server->stop();
}

core::Result<Json> start_local_api_on(asio::io_context& io, backends::BackendsMembers state, StartArgs args,
                                      std::chrono::milliseconds catalogue_timeout) {
  std::string token(core::trim(args.token));
  if (token.empty()) {
    return core::fail(core::ErrorKind::kInvalidArgument,
                      "The local API needs a token before it can start. Generate one in Settings.");
  }
  // The previous run stops first; its listener closes on its strand.
  if (auto previous = take_record(state)) {
    if (auto server = previous->server.lock()) server->stop();
  }

  auto shared = std::make_shared<LocalApiShared>();
  shared->config.token = std::move(token);
  shared->config.port = args.port.value_or(kDefaultLocalApiPort);
  shared->config.lan = args.lan.value_or(false);
  shared->config.upstreams = args.upstreams ? std::move(*args.upstreams) : default_upstreams();
  shared->config.cors_origins = normalize_cors_origins(args.cors_origins.value_or(std::vector<std::string>{}));
  shared->engine.emplace(state);
  shared->catalogue_timeout = catalogue_timeout;
  shared->usage = std::make_shared<LocalApiUsage>();
  shared->usage->since = now_millis();
  shared->client = std::make_shared<net::AsyncHttpClient>(io);

  net::ServerOptions options;
  options.address = shared->config.lan ? "0.0.0.0" : "127.0.0.1";
  options.port = shared->config.port;
  options.body_limit = kBodyLimit;
  options.hand_oversized_bodies = true;
  std::shared_ptr<const LocalApiShared> run = shared;
  auto started = net::HttpServer::start(io, options, [run](net::HttpExchange& exchange) {
    return serve_local_api(exchange, run);
  });
  if (!started) {
    int code = started.error().os_code;
    std::string reason = code != 0 ? std::system_category().message(code) : started.error().message;
    return core::fail(started.error().kind,
                      "Could not listen on " + options.address + ":" + std::to_string(options.port) + ": " + reason);
  }
  std::shared_ptr<net::HttpServer> server = *started;
  std::string address = address_text(server->local_endpoint());
  {
    LocalApiServer record{std::make_unique<LocalApiStopSignal>(server), address, shared->usage, server};
    std::optional<LocalApiServer> replaced;
    {
      auto slot = state.local_api.lock();
      replaced = std::exchange(*slot, std::move(record));
    }
    // A record another start put there meanwhile is dropped here, which
    // stops its server.
  }
  spdlog::info("local API listening on {} ({})", address, shared->config.lan ? "lan" : "localhost");

  Json answer;
  answer["running"] = true;
  answer["address"] = address;
  answer["reach"] = shared->config.lan ? "lan" : "localhost";
  answer["baseUrl"] = shared->config.lan ? "http://<this-machine>:" + std::to_string(server->port()) + "/v1"
                                         : "http://" + address + "/v1";
  return answer;
}

asio::awaitable<Json> stop_local_api(backends::BackendsMembers state) {
  // No declarations in conditions around co_await: g++ 12 mishandles their
  // lifetime in coroutines.
  std::optional<LocalApiServer> previous = take_record(state);
  std::shared_ptr<net::HttpServer> server;
  if (previous) server = previous->server.lock();
  if (server) co_await server->close_listener();
  if (previous) spdlog::info("local API stopped");
  Json answer;
  answer["running"] = false;
  co_return answer;
}

Json local_api_status(backends::BackendsMembers state) {
  Json answer;
  auto slot = state.local_api.lock();
  if (!slot->has_value()) {
    answer["running"] = false;
    return answer;
  }
  answer["running"] = true;
  answer["address"] = (*slot)->address;
  return answer;
}

Json local_api_usage(backends::BackendsMembers state) {
  std::shared_ptr<LocalApiUsage> usage;
  {
    auto slot = state.local_api.lock();
    if (slot->has_value()) usage = (*slot)->usage;
  }
  if (!usage) {
    Json answer;
    answer["running"] = false;
    return answer;
  }
  return usage_json(*usage);
}

void register_local_api_commands(core::CommandTable& table, BackendsMembers members) {
  using core::bound;
  using core::named;
  using core::optional_named;
  table.add("local_api_new_token", core::sync_command([] { return generate_local_api_token(); }));
  table.add("local_api_usage", core::sync_command([](backends::BackendsMembers state) { return local_api_usage(state); },
                                                   bound(members)));
  table.add("local_api_status",
            core::task_command(
                [](backends::BackendsMembers state) -> asio::awaitable<Json> { co_return local_api_status(state); },
                bound(members)));
  table.add("stop_local_api", core::task_command(
                                  [](backends::BackendsMembers state) -> asio::awaitable<Json> {
                                    Json answer = co_await stop_local_api(state);
                                    co_return answer;
                                  },
                                  bound(members)));
  table.add("start_local_api",
            core::task_command(
                [](backends::BackendsMembers state, std::optional<uint16_t> port, std::optional<bool> lan, std::string token,
                   std::optional<std::vector<Upstream>> upstreams,
                   std::optional<std::vector<std::string>> cors_origins)
                    -> asio::awaitable<core::Result<Json>> {
                  auto executor = co_await asio::this_coro::executor;
                  auto& io = static_cast<asio::io_context&>(asio::query(executor, asio::execution::context));
                  // A running server's listener is closed (and awaited) before
                  // the new one binds, so the same port can be taken again.
                  if (!core::trim(token).empty()) co_await stop_local_api(state);
                  StartArgs args;
                  args.port = port;
                  args.lan = lan;
                  args.token = std::move(token);
                  args.upstreams = std::move(upstreams);
                  args.cors_origins = std::move(cors_origins);
                  core::Result<Json> answer = start_local_api_on(io, state, std::move(args));
                  co_return answer;
                },
                bound(members), optional_named<uint16_t>("port"), optional_named<bool>("lan"),
                named<std::string>("token"), optional_named<std::vector<Upstream>>("upstreams"),
                optional_named<std::vector<std::string>>("corsOrigins")));
}

}  // namespace velto::backends::local_api
