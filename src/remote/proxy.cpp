#include "remote/proxy.h"

// g++ 12 reports a false mismatched-new-delete on Asio coroutine frames here.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include <boost/asio/io_context.hpp>
#include <boost/asio/this_coro.hpp>
#include <chrono>
#include <cstdio>
#include <memory>

#include "core/json_duplicates.h"
#include "net/async_http_client.h"
#include "net/json_response.h"
#include "remote/openai_translation.h"
#include "remote/proxy_rules.h"
#include "remote/request_rules.h"

namespace velto::remote {
namespace {

namespace asio = boost::asio;
using net::http::status;
using net::http::verb;
using nlohmann::json;

constexpr auto kBackendLimit = std::chrono::seconds(600);

void print_line(const std::string& line) {
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

std::string method_name(const net::Request& request) { return std::string(net::to_std(request.method_string())); }

std::string request_path(const net::Request& request) {
  std::string_view target = net::to_std(request.target());
  return std::string(target.substr(0, target.find('?')));
}

net::HttpRequest backend_request(std::string method, std::string url) {
  net::HttpRequest out;
  out.method = std::move(method);
  out.url = std::move(url);
  out.total_timeout = kBackendLimit;
  out.accept_compressed = false;
  out.reuse_connection = true;
  return out;
}

// The client a relayed request builds for itself. Its loopback connections
// come from the server's shared pool, so that consecutive requests do not each
// open (and leave in TIME_WAIT) a connection of their own.
// A plain function, not a coroutine of its own: it runs for every relayed
// request. `executor` is the calling coroutine's.
std::unique_ptr<net::AsyncHttpClient> relay_client(const RemoteRequest& request,
                                                   const asio::any_io_executor& executor) {
  if (request.state.upstream_connections) {
    return std::make_unique<net::AsyncHttpClient>(request.state.upstream_connections);
  }
  return std::make_unique<net::AsyncHttpClient>(
      static_cast<asio::io_context&>(asio::query(executor, asio::execution::context)));
}

net::Response answer_with(int code, std::string body, const std::optional<std::string>& content_type) {
  net::Response response;
  response.version(11);
  response.result(static_cast<unsigned>(code));
  if (content_type) response.set(net::http::field::content_type, *content_type);
  response.body() = std::move(body);
  response.prepare_payload();
  return response;
}

int relayed_status(int code) { return code >= 100 && code <= 999 ? code : 502; }

// The answer for a request whose body the server could not take whole.
std::optional<net::Response> unrelayable_body(const net::HttpExchange& exchange) {
  if (exchange.body_too_large()) return text_reply(status::payload_too_large, "Request body too large");
  return std::nullopt;
}

asio::awaitable<net::Response> openai_model_list(net::AsyncHttpClient& client, const std::string& base,
                                                 const std::string& key) {
  auto request = backend_request("GET", base + "/models");
  if (!key.empty()) request.headers.push_back({"authorization", "Bearer " + key});
  auto outcome = co_await client.call(std::move(request));
  if (!outcome.response) {
    if (!outcome.head_received) co_return text_reply(status::bad_gateway, "Proxy error: " + outcome.response.error().message);
    co_return net::json_response(ollama_model_list(json()));
  }
  const auto& answer = *outcome.response;
  json parsed;
  if (answer.head.status >= 200 && answer.head.status < 300) parsed = core::parse_json_bounded(answer.body);
  if (parsed.is_discarded()) parsed = json();
  co_return net::json_response(ollama_model_list(parsed));
}

asio::awaitable<net::Response> openai_chat(net::AsyncHttpClient& client, const std::string& base,
                                           const std::string& key, const std::string& body_text) {
  auto read = read_phone_chat_body(body_text);
  if (!read) co_return text_reply(status::bad_request, "Failed to parse the request body as JSON: " + read.error());
  const json& body = *read;
  bool stream = body.is_object() && body.contains("stream") && body["stream"].is_boolean() && body["stream"].get<bool>();
  auto request = backend_request("POST", base + "/chat/completions");
  request.headers.push_back({"content-type", "application/json"});
  if (!key.empty()) request.headers.push_back({"authorization", "Bearer " + key});
  request.body = backend_chat_body(body, is_local_backend_host(base)).dump();
  auto outcome = co_await client.call(std::move(request));
  if (!outcome.response) {
    if (!outcome.head_received) co_return text_reply(status::bad_gateway, "Proxy error: " + outcome.response.error().message);
    co_return text_reply(status::bad_gateway, "Read error: " + outcome.response.error().message);
  }
  const auto& answer = *outcome.response;
  int code = relayed_status(answer.head.status);
  if (code < 200 || code >= 300) co_return answer_with(code, answer.body, "text/plain; charset=utf-8");
  auto read_reply = read_openai_reply(answer.body);
  if (!read_reply) co_return text_reply(status::bad_gateway, "Read error: " + read_reply.error());
  const ParsedReply& reply = *read_reply;
  if (!stream) co_return net::json_response(ollama_chat_object(reply));
  try {
    co_return answer_with(200, ollama_chat_ndjson(reply), "application/x-ndjson");
  } catch (const std::exception&) {
    co_return text_reply(status::internal_server_error, "build");
  }
}

}  // namespace

asio::awaitable<net::Response> forward_proxy_request(RemoteRequest& relayed, std::string target) {
  const net::Request& incoming = relayed.exchange.request();
  verb method = incoming.method();
  std::string sent = method == verb::post || method == verb::put || method == verb::delete_
                         ? std::string(net::to_std(incoming.method_string()))
                         : std::string("GET");
  auto request = backend_request(std::move(sent), std::move(target));
  if (auto it = incoming.find(net::http::field::content_type); it != incoming.end()) {
    request.headers.push_back({"content-type", std::string(net::to_std(it->value()))});
  }
  // Moved, not copied: an upload may be up to 100 MiB.
  if (!incoming.body().empty()) request.body = relayed.exchange.take_body();
  auto client = relay_client(relayed, co_await asio::this_coro::executor);
  auto outcome = co_await client->call(std::move(request));
  if (!outcome.response) {
    const std::string& error = outcome.response.error().message;
    co_return text_reply(status::bad_gateway, (outcome.head_received ? "Read error: " : "Proxy error: ") + error);
  }
  auto& answer = *outcome.response;
  try {
    co_return answer_with(relayed_status(answer.head.status), std::move(answer.body),
                          net::find_header(answer.head.headers, "content-type"));
  } catch (const std::exception&) {
    co_return text_reply(status::internal_server_error, "Response build error");
  }
}

asio::awaitable<net::Response> proxy_ollama(RemoteRequest& request) {
  const net::Request& incoming = request.exchange.request();
  if (request.state.backend_kind == "openai") co_return co_await proxy_openai_chat(request);
  std::string path = request_path(incoming);
  if (needs_downloads_for_ollama(normalise_proxy_path(path))) {
    auto permissions = request.state.permissions->lock();
    if (!permissions->downloads) {
      print_line("[Remote] BLOCKED (downloads disabled): " + method_name(incoming) + " " + path);
      co_return forbidden_text_reply("Downloads permission disabled for remote clients");
    }
  }
  if (auto refusal = unrelayable_body(request.exchange)) co_return std::move(*refusal);
  std::string target = effective_backend_base(request.state.ollama_base) + path +
                       relay_query(net::to_std(incoming.target()));
  co_return co_await forward_proxy_request(request, std::move(target));
}

asio::awaitable<net::Response> proxy_comfyui(RemoteRequest& request) {
  const net::Request& incoming = request.exchange.request();
  std::string rest = request_path(incoming).substr(std::string_view("/comfyui").size());
  {
    auto permissions = request.state.permissions->lock();
    if (!permissions->process_control) {
      print_line("[Remote] BLOCKED (process_control disabled): " + method_name(incoming) + " " + rest);
      co_return forbidden_text_reply("ComfyUI remote access disabled (enable Process Control)");
    }
    if (auto needed = comfy_path_switch(normalise_proxy_path(rest))) {
      bool on = *needed == "filesystem" ? permissions->filesystem : permissions->downloads;
      if (!on) {
        print_line("[Remote] BLOCKED (" + std::string(*needed) + " disabled): " + method_name(incoming) + " " + rest);
        co_return forbidden_text_reply(std::string(*needed) + " permission disabled for remote clients");
      }
    }
  }
  if (auto refusal = unrelayable_body(request.exchange)) co_return std::move(*refusal);
  std::string target = "http://" + request.state.comfy_host + ":" + std::to_string(request.state.comfy_port) + rest +
                       relay_query(net::to_std(incoming.target()));
  co_return co_await forward_proxy_request(request, std::move(target));
}

asio::awaitable<net::Response> proxy_openai_chat(RemoteRequest& request) {
  const net::Request& incoming = request.exchange.request();
  std::string path = request_path(incoming);
  std::string base = effective_backend_base(request.state.backend_base);
  bool tags = path.ends_with("/tags");
  bool chat = !tags && path.ends_with("/chat");
  if (!tags && !chat) co_return net::json_response(json::object());
  auto client = relay_client(request, co_await asio::this_coro::executor);
  if (tags) co_return co_await openai_model_list(*client, base, request.state.backend_key);
  if (auto refusal = unrelayable_body(request.exchange)) co_return std::move(*refusal);
  co_return co_await openai_chat(*client, base, request.state.backend_key, incoming.body());
}

}  // namespace velto::remote
