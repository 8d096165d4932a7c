// The phone's relays to the desktop's model servers.
//
//   proxy_ollama          any method on "/api/…": the OpenAI-style
//                         translation for the "openai" backend kind, else the
//                         downloads gate and a relay to Ollama
//   proxy_comfyui         any method on "/comfyui/…": process_control, the
//                         sub-path gates, then a relay to ComfyUI
//   proxy_openai_chat     "/tags" and "/chat" translated for an OpenAI-style
//                         backend; any other path answers {}
//   forward_proxy_request one whole exchange with a backend: POST, PUT and
//                         DELETE as themselves, anything else as GET; only
//                         the content type goes out; status, content type
//                         and body come back; loopback connections are
//                         kept alive in the server's shared pool
//
// A body over the route's limit answers 413 "Request body too large" before
// anything is sent to a backend.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <string>

#include "remote/request_context.h"

namespace velto::remote {

boost::asio::awaitable<net::Response> proxy_ollama(RemoteRequest& request);
boost::asio::awaitable<net::Response> proxy_comfyui(RemoteRequest& request);
boost::asio::awaitable<net::Response> proxy_openai_chat(RemoteRequest& request);
// Takes the request's body (it is left empty).
boost::asio::awaitable<net::Response> forward_proxy_request(RemoteRequest& request, std::string target);

}  // namespace velto::remote
