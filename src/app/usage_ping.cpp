#include "app/usage_ping.h"

#include <array>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include <nlohmann/json.hpp>

#include "core/console_line.h"
#include "core/version.h"
#include "net/http_client.h"

#ifndef VELTO_FUNNEL_BASE_URL
#define VELTO_FUNNEL_BASE_URL ""
#endif
#ifndef VELTO_FUNNEL_TOKEN
#define VELTO_FUNNEL_TOKEN ""
#endif

namespace velto::app {
using namespace velto::core;
namespace {

std::string setting(const char* variable, const char* built_in) {
  const char* value = std::getenv(variable);
  if (value != nullptr) return value;
  return built_in;
}

}  // namespace

FunnelConfig funnel_config() {
  return {setting("KH_FUNNEL_BASE_URL", VELTO_FUNNEL_BASE_URL),
          setting("KH_FUNNEL_TOKEN", VELTO_FUNNEL_TOKEN)};
}

bool is_funnel_event(const std::string& event) {
  static constexpr std::array<const char*, 7> kEvents = {
      "cloud_switch_gate",      "cloud_switch_arm",    "cloud_switch_enter",
      "cloud_switch_leave",     "cloud_gate_model_click", "cloud_gate_pick_sub",
      "cloud_gate_pick_credits"};
  for (const char* allowed : kEvents) {
    if (event == allowed) return true;
  }
  return false;
}

std::optional<std::string> send_funnel_ping(const std::string& event, const FunnelConfig& config,
                                            std::chrono::milliseconds limit) {
  if (config.base_url.empty() || config.token.empty()) return std::nullopt;
  std::string base = config.base_url;
  while (!base.empty() && base.back() == '/') base.pop_back();
  net::HttpRequest request;
  request.method = "POST";
  request.url = base + "/rest/v1/rpc/funnel_count";
  request.total_timeout = limit;
  request.user_agent = std::string("DuvodAV/") + kVersion;
  request.headers = {{"apikey", config.token},
                     {"Authorization", "Bearer " + config.token},
                     {"Content-Type", "application/json"}};
  request.body = nlohmann::json{{"p_event", event}, {"p_platform", "linux"}, {"p_app_version", kVersion}}
                     .dump();
  std::optional<std::string> line;
  auto response = net::http_call(request);
  if (!response) {
    line = "[Funnel] " + event + " not sent: " + response.error().message;
  } else if (response->head.status < 200 || response->head.status > 299) {
    line = "[Funnel] " + event + " answered HTTP " + std::to_string(response->head.status);
  }
  if (line) core::say(*line);
  return line;
}

void funnel_ping(const std::string& event) {
  if (!is_funnel_event(event)) return;
  FunnelConfig config = funnel_config();
  if (config.base_url.empty() || config.token.empty()) return;
  std::thread([event, config = std::move(config)] { send_funnel_ping(event, config); }).detach();
}

}  // namespace velto::app
