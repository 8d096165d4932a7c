/*
 * Sends slot save and restore requests to an engine on the local machine and reports its answer as
 * JSON. kv_slot_action first checks the shared engine record for an image part and may stop there.
 * Otherwise a save asks chosen_slot for the slot listing, which busiest_slot ranks, and then posts
 * the action. The only state kept here is the model last noted as skipped, under its own mutex.
 */
#include "engine/kv_slots.h"

#include <chrono>
#include <mutex>
#include <optional>

#include "engine/members.h"
#include "core/errors.h"
#include "core/json_duplicates.h"
#include "core/logging.h"
#include "engine/engine_key.h"
#include "net/http_client.h"

// GCC 12 misreads the inlined string copies of the texts below as
// out-of-bounds (a known false positive at -O2).
#pragma GCC diagnostic ignored "-Warray-bounds"
#pragma GCC diagnostic ignored "-Wstringop-overread"
#pragma GCC diagnostic ignored "-Wstringop-overflow"

namespace velto::engine {
namespace {

// Guards kv_skip_noted_model, which holds just the latest skipped model: repeated calls for one
// model log once, while switching to another model and back logs again.
std::mutex skip_noted_mutex;
std::optional<std::string> kv_skip_noted_model;

std::string engine_url(uint16_t port, const std::string& path) {
  return "http://127.0.0.1:" + std::to_string(port) + path;
}

uint32_t chosen_slot(uint16_t port, const std::vector<uint16_t>& ports) {
  net::HttpRequest request;
  request.url = engine_url(port, "/slots");
  request.total_timeout = std::chrono::seconds(5);
  with_engine_auth(request, ports);
  auto answer = net::http_call(request);
  if (!answer) return 0;
  // The HTTP status is not looked at. An error reply that is a JSON object is no array, so
  // busiest_slot answers 0 for it.
  auto parsed = core::parse_json_bounded(answer->body);
  if (parsed.is_discarded()) return 0;
  return busiest_slot(parsed);
}

}  // namespace

bool is_image_part_option(const std::string& arg) {
  std::string_view name = arg;
  // Cuts at the first "=", so "--mmproj=a.gguf" is compared as "--mmproj". Without one, find gives
  // npos and the whole argument is compared.
  name = name.substr(0, name.find('='));
  return name == "-mm" || name == "-mmu" || name == "--mmproj" || name == "--mmproj-url";
}

uint32_t busiest_slot(const nlohmann::json& listing) {
  if (!listing.is_array()) return 0;
  // Starting below zero lets a slot with 0 tokens win over the default id. The strict comparison
  // further down keeps the earlier slot on a tie: counts 0, 12, 12 pick the second entry.
  int64_t best = -1;
  uint32_t chosen = 0;
  for (const auto& slot : listing) {
    // An entry that is no object, or lacks a usable field, still takes part with id 0 and 0
    // tokens.
    uint32_t id = 0;
    int64_t tokens = 0;
    if (slot.is_object()) {
      auto it = slot.find("id");
      if (it != slot.end() && it->is_number_unsigned()) {
        id = static_cast<uint32_t>(it->get<uint64_t>() & 0xFFFFFFFFu);
      } else if (it != slot.end() && it->is_number_integer() && it->get<int64_t>() >= 0) {
        id = static_cast<uint32_t>(it->get<int64_t>() & 0xFFFFFFFF);
      }
      auto n = slot.find("n_prompt_tokens");
      if (n != slot.end() && n->is_number_integer()) {
        tokens = n->is_number_unsigned() ? static_cast<int64_t>(n->get<uint64_t>()) : n->get<int64_t>();
      }
    }
    if (tokens > best) {
      best = tokens;
      chosen = id;
    }
  }
  return chosen;
}

core::Result<nlohmann::json> kv_slot_action(engine::EngineMembers state, uint16_t port,
                                            const std::string& action) {
  // The action goes into the request URL as it stands, so other text is refused before that.
  if (action != "save" && action != "restore") {
    return core::fail(core::ErrorKind::kInvalidArgument, "action must be 'save' or 'restore'");
  }
  std::optional<std::string> skipped_model;
  {
    // The lock covers only this look at the arguments and is released before the network calls,
    // which can take up to two minutes. An engine recorded on a different port does not cause a
    // skip.
    auto held = state.engine_server.lock();
    if (held->has_value() && (*held)->port == port) {
      for (const auto& arg : (*held)->args) {
        if (is_image_part_option(arg)) {
          skipped_model = (*held)->model_path;
          break;
        }
      }
    }
  }
  if (skipped_model) {
    std::lock_guard hold(skip_noted_mutex);
    if (kv_skip_noted_model != skipped_model) {
      kv_skip_noted_model = skipped_model;
      core::log::info("engine",
                      "KV hand-off skipped: llama-server cannot save a slot while the model runs "
                      "with its image part; the next turn after a render re-reads the history",
                      {{"model", *skipped_model}});
    }
    // A skip is a successful Result with "ok" false, so callers have to read "ok" and not only
    // test for an error.
    return nlohmann::json{{"ok", false}, {"skipped", "multimodal"}, {"body", nlohmann::json::object()}};
  }

  auto ports = engine_ports_in_use(state);
  uint32_t slot = action == "save" ? chosen_slot(port, ports) : 0;
  net::HttpRequest request;
  request.method = "POST";
  request.url = engine_url(port, "/slots/" + std::to_string(slot) + "?action=" + action);
  request.headers = {{"Content-Type", "application/json"}};
  request.body = nlohmann::json{{"filename", "kh-handoff.bin"}}.dump();
  request.total_timeout = std::chrono::seconds(120);
  with_engine_auth(request, ports);
  auto answer = net::http_call(request);
  if (!answer) {
    return core::fail(core::ErrorKind::kOther,
                      "slot " + action + " failed: " + core::error_text(answer.error()));
  }
  auto body = core::parse_json_bounded(answer->body);
  // A reply that is not JSON becomes an empty object; "ok" depends on the HTTP status alone.
  if (body.is_discarded()) body = nlohmann::json::object();
  return nlohmann::json{{"ok", answer->head.status >= 200 && answer->head.status <= 299},
                        {"body", std::move(body)}};
}

}  // namespace velto::engine
