// RemoteRequest: one request on its way through the remote server's layers,
// and the small answer builders the route handlers share.
//
//   forbidden_text_reply     403, plain text
//   remote_tool_error_reply  200, {"error": text}
//   send                     answers with the layers' headers added
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "net/http_server.h"
#include "remote/router_state.h"

namespace velto::remote {

struct RemoteRequest {
  net::HttpExchange& exchange;
  // The running server's state, which outlives every request it serves.
  const RemoteRouterState& state;
  std::string path;   // without the query
  std::string query;  // the text after "?"
  // The calling device's id (CallerDevice), set by the session layer.
  std::optional<std::string> caller_device;
  // Headers the layers add to whatever answer the request gets.
  net::HeaderList extra_headers;

  // The socket peer's address text (made when asked: few routes need it).
  std::string peer() const;
  // The first header of that name, if present.
  std::optional<std::string> header(std::string_view name) const;
};

net::Response text_reply(net::http::status status, std::string text);
net::Response empty_reply(net::http::status status);
net::Response forbidden_text_reply(std::string text);
net::Response remote_tool_error_reply(std::string text);

boost::asio::awaitable<void> send(RemoteRequest& request, net::Response response);

}  // namespace velto::remote
