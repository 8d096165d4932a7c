// The health report: one snapshot of the machine and of the three local model
// servers (Ollama, ComfyUI, LM Studio), each probed over HTTP with a short
// bound and classified as "ok", "unreachable", "error" or "timeout".
//
// Blocking (probes run on threads of their own, then the host facts); call it
// from the blocking pool. Only loopback hosts get the short connect limit.
#pragma once

#include <chrono>
#include <expected>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "app/system_info.h"

namespace velto::app {

class AppState;

struct ProbeResult {
  std::string status;
  std::string detail;
  std::string endpoint;
};

nlohmann::ordered_json probe_result_json(const ProbeResult& result);

// One GET with whole-request limit `limit` (connect limit limit/3 when every
// address of the host is loopback).
ProbeResult probe_health_endpoint(const std::string& url, std::chrono::milliseconds limit);

// How a failed request is classified: "unreachable" (refused or no
// connection), then "timeout", then "error".
std::string classify_probe_failure(const std::string& error_text, bool timed_out);

// The first `count` characters (not bytes) of UTF-8 text.
std::string first_characters(const std::string& text, size_t count);

// True when the URL's host is 127.x.x.x or ::1, or a name whose every address is.
bool url_host_is_loopback(const std::string& url);

// "http://127.0.0.1:1234/v1/models" unless `base` gives a usable address.
std::string lm_studio_endpoint(const std::optional<std::string>& base);
std::string ollama_endpoint(const std::string& ollama_base);
std::string comfyui_endpoint(const std::string& host, uint16_t port);

struct HealthEndpoints {
  std::string ollama;
  std::string comfyui;
  std::string lm_studio;
};

HealthEndpoints health_endpoints(AppState& state, const std::optional<std::string>& lm_studio_base);

struct HealthOptions {
  std::chrono::milliseconds probe_limit{1500};
  HostFactsOptions host;
};

// {"version", "host", "ollama", "comfyui", "lm_studio"}
nlohmann::ordered_json system_health_report(const HealthEndpoints& endpoints,
                                            const HealthOptions& options = {});

}  // namespace velto::app
