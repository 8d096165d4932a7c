// The remote server's status, configuration, QR, phone-page, device and
// permission routes, and the phone page URL they share with the commands.
//
//   phone_page_url   the tunnel URL + "/mobile", else
//                    "http://<LAN address>:<port>/mobile"
//   lan_address      the default route's IPv4 address, else "127.0.0.1"
//   render_mobile_page  the phone page with the title put in its two places
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "remote/request_context.h"

namespace velto::remote {

std::string lan_address();
std::string phone_page_url(const core::SharedGuarded<std::optional<std::string>>& tunnel_url, uint16_t port);
// "This machine runs Linux …": how the desktop's shell tool behaves.
std::string_view platform_line();
std::string render_mobile_page(std::string_view stored_title);
std::string_view mobile_page_template();

net::Response remote_status(RemoteRequest& request);
net::Response remote_status_full(RemoteRequest& request);
net::Response remote_config(RemoteRequest& request);
net::Response remote_qr(RemoteRequest& request);
net::Response mobile_page(RemoteRequest& request);
net::Response root_redirect(RemoteRequest& request);
net::Response remote_devices(RemoteRequest& request);
net::Response get_remote_permissions(RemoteRequest& request);
net::Response post_remote_permissions(RemoteRequest& request);
net::Response remote_disconnect(RemoteRequest& request);

}  // namespace velto::remote
