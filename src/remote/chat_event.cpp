#include "remote/chat_event.h"

#include "remote/json_body.h"

namespace velto::remote {



nlohmann::ordered_json chat_event_json(const ChatEventPayload& payload) {
  nlohmann::ordered_json value;
  value["role"] = payload.role;
  value["content"] = payload.content;
  value["model"] = payload.model;
  value["mode"] = payload.mode;
  value["chat_id"] = payload.chat_id;
  value["chat_title"] = payload.chat_title;
  return value;
}

net::Response remote_chat_event(RemoteRequest& request) {
  auto body = read_json_value(request.exchange);
  if (!body) return std::move(body).error();
  auto payload = read_chat_event_payload(*body);
  if (!payload) return unreadable_shape(payload.error());
  if (auto refusal = chat_event_refusal(*payload)) {
    return text_reply(static_cast<net::http::status>(refusal->first), std::move(refusal->second));
  }
  if (!request.state.app) return text_reply(net::http::status::service_unavailable, "Desktop integration unavailable.");
  (void)request.state.app->emit_ordered_json("remote-chat-message", chat_event_json(*payload));
  return empty_reply(net::http::status::no_content);
}

}  // namespace velto::remote
