// The bridge that relays ComfyUI's WebSocket ("/ws?clientId=…") to the
// interface. One connection at a time, held in a process-wide slot with its
// connection number (a counter from 1). Each text frame is pushed as
// "comfy-ws-message" with the frame text as one JSON string; binary and
// control frames are dropped. When the current connection ends by itself
// (close, end of stream, read error), "comfy-ws-closed" is pushed once;
// a replaced or disconnected connection pushes nothing. Each connection has a
// reader thread and an io_context of its own. The reader reads nothing more
// while a page of the host has a few MiB waiting (EventSink::wait_for_room).
//
// Thread safety: every function may be called from any thread; the slot's
// lock serialises connect, disconnect and a reader's final check.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "comfy/percent_encode.h"
#include "core/event_sink.h"
#include "core/result.h"

namespace velto::comfy {

inline constexpr std::chrono::milliseconds kComfyWsConnectLimit{5000};

std::string comfy_ws_url(std::string_view host, uint16_t port, std::string_view client_id);

// Opens the socket (TCP connect and handshake within `limit`), replaces the
// slot's connection and starts its reader. Fails with "ComfyUI WebSocket
// connect timeout" or "ComfyUI WebSocket connect failed: …", leaving the slot
// as it was. The caller's coroutine resumes on its own executor.
boost::asio::awaitable<core::Status> comfy_ws_connect(std::string host, uint16_t port, std::string client_id,
                                                      std::shared_ptr<core::EventSink> events,
                                                      std::chrono::milliseconds limit = kComfyWsConnectLimit);
// Empties the slot and stops its reader, without an event: once it returns,
// no event of that connection is under way. The hosts call it before their
// pages go away at exit.
void comfy_ws_disconnect();
// The connection number in the slot, 0 when it is empty.
uint64_t comfy_ws_current_connection();

}  // namespace velto::comfy
