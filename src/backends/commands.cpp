#include "backends/commands.h"

#include <map>

#include "backends/comfy_upload.h"
#include "backends/ollama_pull.h"
#include "backends/ollama_search.h"

#include "backends/external_fetch_commands.h"
#include "backends/lmstudio_commands.h"
#include "backends/lmstudio_install.h"
#include "backends/ollama_install.h"
#include "backends/lmstudio_status.h"
#include "backends/local_api/commands.h"
#include "backends/proxy_allow_list.h"
#include "backends/proxy_commands.h"
#include "core/bytes_argument.h"
#include "core/command_handler.h"
#include "core/reply_channel.h"
#include "core/task_guard.h"

namespace velto::backends {
namespace {

using core::bound;
using core::guarded_task;
using core::named;
using core::optional_named;
using core::reply_channel;
using core::sync_command;
using core::task_command;
using Headers = std::map<std::string, std::string>;

std::optional<HeaderMap> header_map(const std::optional<Headers>& headers) {
  if (!headers) return std::nullopt;
  return HeaderMap(headers->begin(), headers->end());
}

// A byte answer: the hosts hand it to the page as bytes (a download the page
// fetches), never as JSON.
core::Result<core::AnswerValue> as_byte_answer(core::Result<std::vector<std::uint8_t>> bytes) {
  if (!bytes) return std::unexpected(std::move(bytes).error());
  return core::AnswerValue::binary(std::move(*bytes));
}

void register_proxy_commands(core::CommandTable& table, BackendsMembers members) {
  table.add("register_openai_host",
            sync_command([](backends::BackendsMembers state, const std::string& host) {
              return register_openai_host(state, host);
            }, bound(members), named<std::string>("host")));
  table.add("cancel_proxy_call",
            sync_command([](backends::BackendsMembers state, const std::string& id) { cancel_proxy_call(state, id); },
                         bound(members), named<std::string>("callId")));
  table.add("cancel_proxy_stream",
            sync_command([](backends::BackendsMembers state, const std::string& id) { cancel_proxy_stream(state, id); },
                         bound(members), named<std::string>("streamId")));
  // The proxy bodies are coroutines that wait on the curl thread's events:
  // they run as tasks on the io threads without blocking them.
  table.add("proxy_localhost",
            task_command(
                [](backends::BackendsMembers state, std::string url, std::optional<std::string> method,
                   std::optional<std::string> body, std::optional<uint64_t> timeout_ms,
                   std::optional<Headers> headers, std::optional<std::string> call_id) {
                  ProxyCallArgs args{std::move(url), std::move(method), std::move(body),
                                     header_map(headers), timeout_ms, std::move(call_id)};
                  return proxy_localhost(state, std::move(args));
                },
                bound(members), named<std::string>("url"), optional_named<std::string>("method"),
                optional_named<std::string>("body"), optional_named<uint64_t>("timeoutMs"),
                optional_named<Headers>("headers"), optional_named<std::string>("callId")));
  table.add("proxy_localhost_stream",
            task_command(
                [](backends::BackendsMembers state, std::string url, std::optional<std::string> method,
                   std::optional<std::string> body,
                   std::optional<Headers> headers) -> boost::asio::awaitable<core::Result<core::AnswerValue>> {
                  // Named before the co_await (see command_handler.h).
                  ProxyCallArgs args{std::move(url), std::move(method), std::move(body), header_map(headers),
                                     std::nullopt, std::nullopt};
                  co_return as_byte_answer(co_await proxy_localhost_stream(state, std::move(args)));
                },
                bound(members), named<std::string>("url"), optional_named<std::string>("method"),
                optional_named<std::string>("body"), optional_named<Headers>("headers")));
  table.add("proxy_localhost_stream_chunked",
            task_command(
                [](backends::BackendsMembers state, std::string url, std::optional<std::string> method,
                   std::optional<std::string> body, std::optional<Headers> headers,
                   std::shared_ptr<core::ReplyChannel> on_chunk, std::optional<std::string> stream_id,
                   std::optional<uint64_t> idle_ms, std::optional<uint64_t> first_ms) {
                  // Pieces travel as bytes: the hosts carry them as binary frames and the
                  // page receives each as a Uint8Array (an empty one ends the stream),
                  // which costs a fraction of an array of numbers on busy streams.
                  ChunkChannel channel = [on_chunk](std::string_view bytes) {
                    const auto* first = reinterpret_cast<const std::uint8_t*>(bytes.data());
                    return on_chunk->send(nlohmann::json::binary({first, first + bytes.size()})).has_value();
                  };
                  ProxyStreamArgs args{std::move(url), std::move(method), std::move(body), header_map(headers),
                                       std::move(stream_id), idle_ms, first_ms};
                  return proxy_localhost_stream_chunked(state, std::move(args), std::move(channel));
                },
                bound(members), named<std::string>("url"), optional_named<std::string>("method"),
                optional_named<std::string>("body"), optional_named<Headers>("headers"),
                reply_channel("onChunk"), optional_named<std::string>("streamId"),
                optional_named<uint64_t>("idleTimeoutMs"), optional_named<uint64_t>("firstChunkTimeoutMs")));
  // The fetch bodies still block while they wait on the network: the
  // dispatcher runs these on the blocking pool.
  table.add("fetch_external",
            sync_command(
                [](std::string url, std::optional<std::string> token) { return fetch_external(url, token); },
                named<std::string>("url"), optional_named<std::string>("authToken")));
  table.add("fetch_external_bytes",
            sync_command([](std::string url) { return as_byte_answer(fetch_external_bytes(url)); },
                         named<std::string>("url")));
}

void register_ollama_commands(core::CommandTable& table, BackendsMembers members) {
  table.add("pull_model_stream",
            sync_command(
                [](backends::BackendsMembers state, const std::string& name, const core::Caller& caller) {
                  return guarded_task("pull_model_stream task: ", [&] {
                    return pull_model_stream(state, name, [&](const nlohmann::json& data) {
                      // The payload travels as a JSON string; a failure to emit is ignored.
                      if (caller.events) {
                        (void)caller.events->emit_json("pull-progress", pull_progress_payload(name, data));
                      }
                    });
                  });
                },
                bound(members), named<std::string>("name"), core::caller()));
  table.add("cancel_model_pull",
            sync_command([](backends::BackendsMembers state, const std::string& name) { cancel_model_pull(state, name); },
                         bound(members), named<std::string>("name")));
  table.add("ollama_search", sync_command(
                                 [](const std::string& query) {
                                   return guarded_task("ollama_search task: ", [&] { return ollama_search(query); });
                                 },
                                 named<std::string>("query")));
  table.add("comfy_upload_image",
            sync_command(
                [](backends::BackendsMembers state, std::string url, std::string filename,
                   std::optional<std::string> content_type, std::vector<uint8_t> bytes) {
                  return guarded_task("comfy_upload_image task: ", [&] {
                    return comfy_upload_image(
                        state, {std::move(url), std::move(filename), std::move(content_type), std::move(bytes)});
                  });
                },
                bound(members), named<std::string>("url"), named<std::string>("filename"),
                optional_named<std::string>("contentType"), core::bytes_argument("fileBytes")));
}

void register_lmstudio_commands(core::CommandTable& table) {
  table.add("start_lmstudio_server", sync_command([] {
              return guarded_task("start_lmstudio_server task: ", [] { return start_lmstudio_server(); });
            }));
  table.add("lmstudio_server_status", sync_command([] {
              return guarded_task("lmstudio_server_status task: ", []() -> LmsAnswer { return lmstudio_server_status(); });
            }));
  table.add("lmstudio_list_loaded", sync_command([] {
              return guarded_task("lmstudio_list_loaded task: ", [] { return lmstudio_list_loaded(); });
            }));
  table.add("lmstudio_model_context", sync_command(
                                          [](const std::string& model) {
                                            return guarded_task("lmstudio_model_context task: ", [&]() -> LmsAnswer {
                                              return lmstudio_model_context(model);
                                            });
                                          },
                                          named<std::string>("model")));
  table.add("lmstudio_load_model",
            sync_command(
                [](std::string model, std::optional<uint32_t> context_length, std::optional<uint64_t> timeout_ms,
                   std::optional<std::string> call_id) {
                  return guarded_task("lmstudio_load_model task: ", [&] {
                    return lmstudio_load_model({std::move(model), context_length, timeout_ms, std::move(call_id)});
                  });
                },
                named<std::string>("model"), optional_named<uint32_t>("contextLength"),
                optional_named<uint64_t>("timeoutMs"), optional_named<std::string>("callId")));
  table.add("lmstudio_unload_model", sync_command(
                                         [](const std::string& model, std::optional<uint64_t> timeout_ms) {
                                           return guarded_task("lmstudio_unload_model task: ", [&] {
                                             return lmstudio_unload_model(model, timeout_ms);
                                           });
                                         },
                                         named<std::string>("model"), optional_named<uint64_t>("timeoutMs")));
  table.add("lmstudio_cancel_load",
            sync_command([](const std::string& id) { lmstudio_cancel_load(id); }, named<std::string>("callId")));
}

void register_install_commands(core::CommandTable& table, BackendsMembers members) {
  table.add("install_lmstudio",
            sync_command([](backends::BackendsMembers state) { return install_lmstudio(state); }, bound(members)));
  table.add("install_lmstudio_status", install_lmstudio_status_command(members));
  table.add("install_ollama", sync_command([](backends::BackendsMembers state) { return install_ollama(state); }, bound(members)));
  table.add("install_ollama_status", sync_command(
                                         [](backends::BackendsMembers state) {
                                           return guarded_task("install_ollama_status task: ", [&]() -> LmsAnswer {
                                             return install_ollama_status(state);
                                           });
                                         },
                                         bound(members)));
}

}  // namespace

using core::placeholder;

void register_commands(core::CommandTable& table, BackendsMembers members) {
  register_proxy_commands(table, members);
  register_ollama_commands(table, members);
  register_lmstudio_commands(table);
  register_install_commands(table, members);
  local_api::register_local_api_commands(table, members);
}

}  // namespace velto::backends
