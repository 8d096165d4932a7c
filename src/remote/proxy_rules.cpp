#include "remote/proxy_rules.h"

#include "remote/request_rules.h"

namespace velto::remote {

bool needs_downloads_for_ollama(std::string_view path) {
  for (std::string_view prefix : {"/api/pull", "/api/create", "/api/copy", "/api/delete", "/api/push", "/api/blobs"}) {
    if (path.starts_with(prefix)) return true;
  }
  return false;
}

std::optional<std::string_view> comfy_path_switch(std::string_view rest) {
  // ComfyUI serves each route under "/api" too.
  if (rest == "/api") {
    rest = "/";
  } else if (rest.starts_with("/api/")) {
    rest.remove_prefix(4);
  }
  if (rest.starts_with("/upload")) return "filesystem";
  if (rest.starts_with("/customnode") || rest.starts_with("/manager")) return "downloads";
  return std::nullopt;
}

std::string relay_query(std::string_view target) {
  auto mark = target.find('?');
  if (mark == std::string_view::npos) return {};
  return "?" + strip_token_param(target.substr(mark + 1));
}

}  // namespace velto::remote
