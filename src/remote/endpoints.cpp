#include "remote/endpoints.h"

#include "core/version.h"
#include "net/json_response.h"
#include "remote/built_mobile_page.h"
#include "platform/lan_address.h"
#include "remote/json_body.h"
#include "remote/qr_png.h"
#include "remote/records_json.h"
#include "remote/request_rules.h"
#include "remote/tunnel_commands.h"

namespace velto::remote {

struct DisconnectRequest {
  std::string id;
};

}  // namespace velto::remote

namespace velto::core {

// {"id": text}, or a one-element array holding the text.
template <>
struct ArgReader<remote::DisconnectRequest> {
  static ReadResult<remote::DisconnectRequest> read(const nlohmann::json& v) {
    if (v.is_array()) {
      if (v.size() != 1) {
        return std::unexpected("invalid length " + std::to_string(v.size()) + ", expected struct DisconnectRequest");
      }
      auto id = ArgReader<std::string>::read(v[0]);
      if (!id) return std::unexpected(id.error());
      return remote::DisconnectRequest{*id};
    }
    if (!v.is_object()) return std::unexpected(invalid_type(v, "struct DisconnectRequest"));
    auto it = v.find("id");
    if (it == v.end()) return std::unexpected("missing field `id`");
    auto id = ArgReader<std::string>::read(*it);
    if (!id) return std::unexpected(id.error());
    return remote::DisconnectRequest{*id};
  }
};

}  // namespace velto::core

namespace velto::remote {
namespace {

constexpr std::string_view kDefaultTitle = "DA Vezirizi";
constexpr std::string_view kTitleElement = "<title>DA Vezirizi</title>";
constexpr std::string_view kHomeScreenElement = R"(<meta name="apple-mobile-web-app-title" content="DA Vezirizi">)";

std::string html_escape(std::string_view text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '"': out += "&quot;"; break;
      case '&': out += "&amp;"; break;
      case '\'': out += "&#39;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      default: out += c;
    }
  }
  return out;
}

void replace_all_in_endpoint(std::string& text, std::string_view from, const std::string& to) {
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
}

}  // namespace

std::string lan_address() { return platform::default_route_ipv4().value_or("127.0.0.1"); }

std::string phone_page_url(const core::SharedGuarded<std::optional<std::string>>& tunnel_url, uint16_t port) {
  std::optional<std::string> tunnel = tunnel_url->snapshot();
  if (tunnel) return *tunnel + "/mobile";
  return "http://" + lan_address() + ":" + std::to_string(port) + "/mobile";
}

std::string_view platform_line() {
  return "This machine runs Linux and shell_execute runs bash. Open a file or folder with `xdg-open <path>`, reveal a "
         "file by opening its folder with `xdg-open <folder>`, start an application with `setsid <command> >/dev/null "
         "2>&1 &` or `gtk-launch <desktop-id>`.";
}

std::string_view mobile_page_template() { return built_mobile_page(); }

std::string render_mobile_page(std::string_view stored_title) {
  std::string title = clean_display_text(stored_title, 60);
  if (title.empty()) title = kDefaultTitle;
  std::string page(mobile_page_template());
  if (title == kDefaultTitle) return page;
  std::string escaped = html_escape(title);
  replace_all_in_endpoint(page, kTitleElement, "<title>" + escaped + "</title>");
  replace_all_in_endpoint(page, kHomeScreenElement, R"(<meta name="apple-mobile-web-app-title" content=")" + escaped + R"(">)");
  return page;
}

net::Response remote_status(RemoteRequest&) {
  nlohmann::ordered_json reply;
  reply["status"] = "ok";
  return net::json_response(reply);
}

net::Response remote_status_full(RemoteRequest& request) {
  auto devices = request.state.devices->lock();
  nlohmann::ordered_json reply;
  reply["app"] = "Velto AI";
  reply["auth_required"] = true;
  reply["connected_devices"] = devices->size();
  reply["hostname"] = clean_host_name(platform::machine_host_name().value_or(""));
  reply["version"] = core::kVersion;
  return net::json_response(reply);
}

net::Response remote_config(RemoteRequest& request) {
  nlohmann::ordered_json reply;
  reply["model"] = request.state.model->snapshot();
  reply["platformLine"] = platform_line();
  reply["systemPrompt"] = request.state.system_prompt->snapshot();
  return net::json_response(reply);
}

net::Response remote_qr(RemoteRequest& request) {
  if (request.state.app_state) reap_ended_tunnel(*request.state.app_state);
  std::string url = phone_page_url(request.state.tunnel_url, request.state.port);
  auto picture = render_qr_png(url);
  nlohmann::ordered_json reply;
  reply["qr_png_base64"] = picture ? *picture : std::string();
  reply["url"] = url;
  return net::json_response(reply);
}

net::Response mobile_page(RemoteRequest& request) {
  std::string title = request.state.page_title->snapshot();
  return net::make_response(net::http::status::ok, render_mobile_page(title), "text/html; charset=utf-8");
}

net::Response root_redirect(RemoteRequest&) {
  auto response = empty_reply(net::http::status::found);
  response.set(net::http::field::location, "/mobile");
  return response;
}

net::Response remote_devices(RemoteRequest& request) {
  if (!request.caller_device) return empty_reply(net::http::status::unauthorized);
  std::vector<RemoteDevice> own;
  {
    auto devices = request.state.devices->lock();
    for (const auto& device : *devices) {
      if (device.id == *request.caller_device) own.push_back(device);
    }
  }
  return net::json_response(devices_json(own));
}

net::Response get_remote_permissions(RemoteRequest& request) {
  return net::json_response(permissions_json(request.state.permissions->snapshot()));
}

net::Response post_remote_permissions(RemoteRequest& request) {
  // A phone may read the switches but never set them: the body is checked
  // and dropped.
  auto body = read_json_body<RemotePermissions>(request.exchange);
  if (!body) return std::move(body).error();
  return net::json_response(permissions_json(request.state.permissions->snapshot()));
}

net::Response remote_disconnect(RemoteRequest& request) {
  auto body = read_json_body<DisconnectRequest>(request.exchange);
  if (!body) return std::move(body).error();
  if (!request.caller_device) return empty_reply(net::http::status::unauthorized);
  if (body->id != *request.caller_device) return empty_reply(net::http::status::forbidden);
  auto devices = request.state.devices->lock();
  std::erase_if(*devices, [&](const RemoteDevice& device) { return device.id == body->id; });
  return empty_reply(net::http::status::ok);
}

}  // namespace velto::remote
