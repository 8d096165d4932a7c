#include "backends/memory_release.h"

#include <chrono>

#include <nlohmann/json.hpp>

#include "core/logging.h"
#include "core/errors.h"
#include "core/json_duplicates.h"
#include "net/http_client.h"
#include "net/url.h"
#include "net/local_host.h"

namespace velto::backends {
namespace {

FreeOutcome not_freed(std::string target, std::string why) {
  return {FreeOutcome::Kind::kNotFreed, std::move(target), std::move(why)};
}

core::Result<net::HttpResponse> post_json(const std::string& url, const nlohmann::json& body) {
  net::HttpRequest request;
  request.method = "POST";
  request.url = url;
  request.headers = {{"Content-Type", "application/json"}};
  request.body = body.dump();
  request.total_timeout = std::chrono::seconds(2);
  return net::http_call(request);
}

}  // namespace

FreeOutcome comfy_post_free(const std::string& base) {
  auto answer = post_json(base + "/free", {{"unload_models", true}, {"free_memory", true}});
  if (!answer) {
    return not_freed(base, "nothing answered /free there (" + core::error_text(answer.error()) + ")");
  }
  if (answer->head.status < 200 || answer->head.status > 299) {
    return not_freed(base, "/free answered HTTP " + std::to_string(answer->head.status));
  }
  return {};
}

std::expected<std::string, FreeOutcome> comfy_local_base_url(const std::string& host, uint16_t port) {
  std::string base = "http://" + host + ":" + std::to_string(port);
  if (!net::is_local_host(host)) {
    return std::unexpected(
        not_freed(base, "ComfyUI is configured on another host, so its VRAM is not this machine's to free"));
  }
  return base;
}

FreeOutcome free_comfy_vram(engine::EngineMembers state) {
  auto base = comfy_local_base_url(state.comfyui_host.snapshot(), state.comfyui_port.snapshot());
  if (!base) return base.error();
  return comfy_post_free(*base);
}

FreeOutcome ollama_evict_models(engine::EngineMembers state) {
  std::string base = state.ollama_base.snapshot();
  auto url = net::parse_url(base);
  std::string host = url ? url->host_text() : std::string();
  if (host.starts_with('[') && host.ends_with(']')) host = host.substr(1, host.size() - 2);
  if (!url || host.empty() || !net::is_local_host(host)) {
    return not_freed(base, "Ollama is configured on another host, so its RAM/VRAM is not this machine's to free");
  }
  std::string root = base;
  while (root.ends_with('/')) root.pop_back();
  net::HttpRequest list;
  list.url = root + "/api/ps";
  list.total_timeout = std::chrono::seconds(2);
  auto answer = net::http_call(list);
  if (!answer) return not_freed(root, "nothing answered /api/ps there");
  auto parsed = core::parse_json_bounded(answer->body);
  if (parsed.is_discarded()) return not_freed(root, "nothing answered /api/ps there");
  bool sent = false;
  if (parsed.is_object() && parsed.contains("models") && parsed["models"].is_array()) {
    for (const auto& model : parsed["models"]) {
      if (!model.is_object()) continue;
      const nlohmann::json* name = nullptr;
      if (model.contains("name")) name = &model["name"];
      else if (model.contains("model")) name = &model["model"];
      if (name == nullptr || !name->is_string()) continue;
      (void)post_json(root + "/api/generate", {{"model", *name}, {"keep_alive", 0}});
      sent = true;
    }
  }
  return sent ? FreeOutcome{} : FreeOutcome{FreeOutcome::Kind::kNothingLoaded, {}, {}};
}

void hand_off_memory(engine::EngineMembers state) {
  auto comfy = free_comfy_vram(state);
  if (comfy.kind == FreeOutcome::Kind::kFreed) {
    core::log::info("engine", "asked ComfyUI to free VRAM before engine start");
  } else {
    core::log::info("engine", "did not free ComfyUI VRAM",
                    {{"addr", comfy.target}, {"reason", comfy.why}});
  }
  auto ollama = ollama_evict_models(state);
  if (ollama.kind == FreeOutcome::Kind::kFreed) {
    core::log::info("engine", "asked Ollama to evict loaded models before engine start");
  } else if (ollama.kind == FreeOutcome::Kind::kNotFreed) {
    core::log::info("engine", "did not evict Ollama models",
                    {{"addr", ollama.target}, {"reason", ollama.why}});
  }
}

}  // namespace velto::backends
