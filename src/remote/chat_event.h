// POST "/remote-api/chat-event": one message of a phone conversation handed
// to the desktop's chat views as the event "remote-chat-message". Nothing is
// stored; the answer is 204 whatever the emission did.
//
//   chat_event_json  the event's value, keys in their fixed order
#pragma once

#include <expected>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>

#include "remote/payload_rules.h"
#include "remote/request_context.h"

namespace velto::remote {

nlohmann::ordered_json chat_event_json(const ChatEventPayload& payload);

net::Response remote_chat_event(RemoteRequest& request);

}  // namespace velto::remote
