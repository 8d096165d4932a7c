#include "remote/pairing.h"

#include <algorithm>
#include <cstdio>

#include "core/same_secret.h"
#include "net/json_response.h"
#include "remote/json_body.h"
#include "remote/request_rules.h"
#include "remote/secrets.h"
#include "remote/session_token.h"

namespace velto::remote {

struct AuthRequest {
  std::string passcode;
};

inline auto record_fields(std::type_identity<AuthRequest>) {
  return std::tuple{core::field("passcode", &AuthRequest::passcode)};
}

namespace {

constexpr uint64_t kLockOutSecs = 60;
constexpr uint32_t kPeerFailures = 3;
constexpr std::size_t kAllPeerFailures = 10;
constexpr uint64_t kPasscodeLifetime = 900;
constexpr uint64_t kDeviceIdleLimit = 3600;
constexpr uint64_t kRefreshWindow = 1800;
constexpr uint64_t kRefreshHorizon = 86400;

net::Response too_many_attempts(uint64_t seconds) {
  return text_reply(net::http::status::too_many_requests,
                    "Too many attempts. Try again in " + std::to_string(seconds) + "s");
}

// Guessing the six-digit code is bounded two ways. Each address is locked
// for 60 s after 3 failures. Ten failures from all addresses within 60 s
// begin a slow period (60 s after the latest of them): in it, any failure
// locks its address for 60 s at once, but an address is never refused its
// first try, so the owner's phone, new on the network, still pairs while
// others guess. Outside a slow period fewer than ten guesses fit in 60 s;
// in one, each address gets one guess per 60 s. Over any minute, guesses
// thus stay under about 10 + n for a local network of n addresses (the
// server listens on IPv4 only): on a /24, under 265 a minute, under 0.5 % of
// the million codes within a code's 15 minutes.
void note_failure(PairingState& pairing, const std::string& peer, uint64_t now) {
  const bool slow = pairing.all_locked_until > now;
  auto& record = pairing.failures[peer];
  ++record.count;
  if (record.count >= kPeerFailures || slow) record.locked_until = now + kLockOutSecs;
  auto& recent = pairing.recent_failures;
  std::erase_if(recent, [&](uint64_t at) { return at + kLockOutSecs <= now; });
  recent.push_back(now);
  if (recent.size() >= kAllPeerFailures) {
    pairing.all_locked_until = now + kLockOutSecs;
    recent.clear();
  }
}

}  // namespace

net::Response remote_auth(RemoteRequest& request) {
  auto body = read_json_body<AuthRequest>(request.exchange);
  if (!body) return std::move(body).error();
  const RemoteSources& sources = *request.state.sources;
  ForwardingHeaders forwarding{request.header("cf-connecting-ip"), request.header("x-forwarded-for"),
                               request.header("x-real-ip")};
  const std::string peer = request.peer();
  const std::string client = client_address(peer, forwarding);
  const uint64_t now = sources.now();
  {
    auto pairing = request.state.pairing->lock();
    auto entry = pairing->failures.find(peer);
    if (entry != pairing->failures.end() && entry->second.locked_until != 0) {
      if (entry->second.locked_until > now) return too_many_attempts(entry->second.locked_until - now);
      pairing->failures.erase(entry);
    }
    if (now >= pairing->passcode_expires_at) {
      pairing->passcode = new_passcode(sources);
      pairing->passcode_expires_at = now + kPasscodeLifetime;
      std::printf("[Remote] Passcode auto-regenerated (expired)\n");
      std::fflush(stdout);
    }
    bool matches = !pairing->passcode.empty() && core::same_secret(body->passcode, pairing->passcode);
    if (!matches) {
      note_failure(*pairing, peer, now);
      return text_reply(net::http::status::forbidden, "Invalid code");
    }
    pairing->failures.erase(peer);
  }
  std::string user_agent = "unknown";
  if (auto agent = request.header("user-agent"); agent && visible_header_text(*agent)) user_agent = *agent;
  const std::string device_id = new_device_id(sources);
  core::Result<std::string> token = [&] {
    auto key = request.state.session_key->lock();
    return issue_session_token(*key, client, device_id, now, sources.now());
  }();
  if (!token) return text_reply(net::http::status::internal_server_error, token.error().message);
  std::vector<core::CancelToken> ended;  // of the sessions this pairing ends
  {
    auto devices = request.state.devices->lock();
    uint64_t t = sources.now();
    std::erase_if(*devices, [&](const RemoteDevice& device) {
      uint64_t idle = device.last_seen > t ? 0 : t - device.last_seen;
      if (idle >= kDeviceIdleLimit) ended.push_back(device.ended);
      return idle >= kDeviceIdleLimit;
    });
    auto same_address = std::find_if(devices->begin(), devices->end(),
                                     [&](const RemoteDevice& device) { return device.ip == client; });
    if (same_address != devices->end()) {
      ended.push_back(std::exchange(same_address->ended, core::make_cancel_token()));
      same_address->id = device_id;
      same_address->user_agent = user_agent;
      same_address->last_seen = t;
    } else {
      devices->push_back(RemoteDevice{device_id, client, user_agent, t});
    }
  }
  for (const auto& token : ended) token->cancel();
  nlohmann::ordered_json reply;
  reply["token"] = *token;
  auto response = net::json_response(reply);
  response.insert(net::http::field::set_cookie, session_cookie(*token));
  return response;
}

std::optional<net::Response> require_remote_session(RemoteRequest& request) {
  if (!is_protected_path(request.path)) return std::nullopt;
  auto token = find_session_token(request.header("authorization"), request.header("cookie"), request.query);
  if (!token) return text_reply(net::http::status::unauthorized, "Missing authorization");
  const RemoteSources& sources = *request.state.sources;
  std::optional<std::string> refreshed;
  Claims claims;
  // A copy: every request checks its token, and none waits on another's check.
  const std::string key = request.state.session_key->snapshot();
  auto verified = verify_session_token(*token, key, sources.now());
  if (!verified) return text_reply(net::http::status::unauthorized, "Invalid or expired token");
  claims = std::move(*verified);
  {
    auto devices = request.state.devices->lock();
    auto device = std::find_if(devices->begin(), devices->end(),
                               [&](const RemoteDevice& entry) { return entry.id == claims.sub; });
    if (device == devices->end()) {
      return text_reply(net::http::status::unauthorized, "Session ended — re-pair from the desktop.");
    }
    device->last_seen = sources.now();
  }
  uint64_t now = sources.now();
  uint64_t since_pairing = claims.iat > now ? 0 : now - claims.iat;
  if (since_pairing < kRefreshHorizon && claims.exp > now && claims.exp - now < kRefreshWindow) {
    auto fresh = issue_session_token(key, claims.ip, claims.sub, claims.iat, now);
    if (fresh) refreshed = std::move(*fresh);
  }
  request.caller_device = claims.sub;
  if (refreshed) {
    request.extra_headers.emplace_back("x-kh-refreshed-token", *refreshed);
    request.extra_headers.emplace_back("set-cookie", session_cookie(*refreshed));
  }
  return std::nullopt;
}

std::optional<net::Response> refuse_when_memory_revoked(RemoteRequest& request) {
  if (!is_protected_path(request.path)) return std::nullopt;
  if (!request.state.memory_revocation || !request.state.memory_revocation->cancelled()) return std::nullopt;
  auto response = text_reply(net::http::status::conflict,
                             "Remote memory context was revoked. Restart Remote Access and reconnect before sending "
                             "another request.");
  response.set("x-kh-remote-memory-revoked", "1");
  return response;
}

std::optional<std::string> session_device(const RemoteRouterState& state, const net::Request& head) {
  auto header = [&](net::http::field name) -> std::optional<std::string> {
    auto it = head.find(name);
    if (it == head.end()) return std::nullopt;
    return std::string(net::to_std(it->value()));
  };
  std::string_view target = net::to_std(head.target());
  auto mark = target.find('?');
  auto token = find_session_token(header(net::http::field::authorization), header(net::http::field::cookie),
                                  mark == std::string_view::npos ? std::string_view() : target.substr(mark + 1));
  if (!token) return std::nullopt;
  auto claims = verify_session_token(*token, state.session_key->snapshot(), state.sources->now());
  if (!claims) return std::nullopt;
  auto devices = state.devices->lock();
  bool listed = std::any_of(devices->begin(), devices->end(),
                            [&](const RemoteDevice& device) { return device.id == claims->sub; });
  if (!listed) return std::nullopt;
  return claims->sub;
}

}  // namespace velto::remote
