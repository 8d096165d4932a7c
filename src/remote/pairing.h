// Pairing (POST /remote-api/auth) and the session layers around every route.
//
//   remote_auth                 the pass code for a session token and cookie,
//                               with a per-peer lock-out (3 failures → 60 s)
//                               and one budget for all peers together (10
//                               failures within 60 s begin a slow period,
//                               until 60 s after the latest failure, in which
//                               one failure locks its peer out for 60 s; a
//                               peer's first try is never refused). Pairing
//                               again from a device's address, or after it
//                               was idle an hour, ends its earlier session.
//   require_remote_session      protected paths need a token of a listed
//                               device; slides the token's expiry
//   refuse_when_memory_revoked  409 on protected paths once revoked
//   session_device              the listed device whose valid session a
//                               request's head carries, with no side effect
//                               (the server core's owner of a connection)
//
// A layer answers with the refusal to send, or nothing to go on.
#pragma once

#include <optional>

#include "remote/request_context.h"

namespace velto::remote {

net::Response remote_auth(RemoteRequest& request);
std::optional<net::Response> require_remote_session(RemoteRequest& request);
std::optional<net::Response> refuse_when_memory_revoked(RemoteRequest& request);
std::optional<std::string> session_device(const RemoteRouterState& state, const net::Request& head);

}  // namespace velto::remote
