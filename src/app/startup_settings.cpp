#include "app/startup_settings.h"

#include <arpa/inet.h>
#include <algorithm>
#include <charconv>

#include "core/text.h"

namespace velto::app {
using namespace velto::core;
namespace {

bool valid_host_name(std::string_view host) {
  if (host.empty() || host.size() > 253) return false;
  for (char c : host) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              c == '.' || c == '-' || c == '_';
    if (!ok) return false;
  }
  return true;
}

bool valid_ipv6(std::string_view text) {
  in6_addr address{};
  std::string copy(text);
  return inet_pton(AF_INET6, copy.c_str(), &address) == 1;
}

std::optional<uint16_t> parse_port(std::string_view text) {
  unsigned value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || value == 0 || value > 65535) {
    return std::nullopt;
  }
  return static_cast<uint16_t>(value);
}

}  // namespace

std::string normalize_ollama_base(std::string_view configured) {
  std::string_view text = trim(configured);
  while (!text.empty() && text.back() == '/') text.remove_suffix(1);
  if (text.empty()) return kDefaultOllamaBase;
  if (text.starts_with("http://") || text.starts_with("https://")) return std::string(text);
  return "http://" + std::string(text);
}

std::optional<std::string> ollama_base_from_env_value(std::string_view value) {
  std::string_view text = trim(value);
  if (text.empty()) return std::string(kDefaultOllamaBase);

  std::string scheme = "http";
  uint16_t default_port = 11434;
  if (auto sep = text.find("://"); sep != std::string_view::npos) {
    scheme = std::string(text.substr(0, sep));
    text.remove_prefix(sep + 3);
    if (scheme == "http") {
      default_port = 80;
    } else if (scheme == "https") {
      default_port = 443;
    } else {
      return std::nullopt;
    }
  }

  std::string_view host_port = text;
  std::string_view path;
  if (auto slash = text.find('/'); slash != std::string_view::npos) {
    host_port = text.substr(0, slash);
    path = text.substr(slash);
    while (!path.empty() && path.back() == '/') path.remove_suffix(1);
  }

  std::string host;
  std::optional<uint16_t> port;
  if (host_port.starts_with('[')) {
    auto close = host_port.find(']');
    if (close == std::string_view::npos || !valid_ipv6(host_port.substr(1, close - 1))) {
      return std::nullopt;
    }
    host = std::string(host_port.substr(0, close + 1));
    std::string_view rest = host_port.substr(close + 1);
    if (rest.starts_with(':')) port = parse_port(rest.substr(1));
    else if (!rest.empty()) return std::nullopt;
  } else if (std::count(host_port.begin(), host_port.end(), ':') > 1) {
    if (!valid_ipv6(host_port)) return std::nullopt;
    host = "[" + std::string(host_port) + "]";
  } else {
    auto colon = host_port.find(':');
    std::string_view name = host_port.substr(0, colon);
    if (name.empty()) name = "127.0.0.1";  // ":11500" means this machine, as Ollama reads it
    if (!valid_host_name(name)) return std::nullopt;
    host = std::string(name);
    // Like Ollama, a port that does not parse falls back to the default one.
    if (colon != std::string_view::npos) port = parse_port(host_port.substr(colon + 1));
  }

  uint16_t chosen = port.value_or(default_port);
  std::string base = scheme + "://" + host;
  bool scheme_port = (scheme == "http" && chosen == 80) || (scheme == "https" && chosen == 443);
  if (!scheme_port) base += ":" + std::to_string(chosen);
  base += std::string(path);
  return base;
}

StartupSettings read_startup_settings(const nlohmann::json& config,
                                      const std::optional<std::string>& ollama_host_env) {
  StartupSettings settings;

  if (auto it = config.find("comfyui_port"); it != config.end()) {
    if (it->is_number_integer()) {
      auto port = it->get<int64_t>();
      if (port >= 1 && port <= 65535) settings.comfyui_port = static_cast<uint16_t>(port);
    }
  }
  if (auto it = config.find("comfyui_host"); it != config.end() && it->is_string()) {
    std::string_view host = trim(it->get_ref<const std::string&>());
    if (!host.empty()) settings.comfyui_host = std::string(host);
  }
  if (settings.comfyui_port != kDefaultComfyPort) {
    settings.console_lines.push_back("[ComfyUI] Loaded persisted port: " +
                                     std::to_string(settings.comfyui_port));
  }
  if (settings.comfyui_host != kDefaultComfyHost) {
    settings.console_lines.push_back("[ComfyUI] Loaded persisted host: " + settings.comfyui_host);
  }

  if (auto it = config.find("ollama_base"); it != config.end() && it->is_string()) {
    settings.ollama_base = normalize_ollama_base(it->get_ref<const std::string&>());
  } else if (ollama_host_env) {
    if (auto base = ollama_base_from_env_value(*ollama_host_env)) {
      settings.ollama_base = *base;
    } else {
      settings.warnings.push_back("OLLAMA_HOST holds \"" + *ollama_host_env +
                                  "\", which is not an address; using " + kDefaultOllamaBase +
                                  " instead.");
    }
  }
  if (settings.ollama_base != kDefaultOllamaBase) {
    settings.console_lines.push_back("[Ollama] Using base URL: " + settings.ollama_base);
  }
  return settings;
}

}  // namespace velto::app
