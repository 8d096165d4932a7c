// RemoteServices: the remote-access server's state inside AppState
// (AppState::remote_services), and the records it shares with the running
// server's requests.
//
// `mutex` is the blocking `remote` lock: held only for short sections that
// copy a handle or take or put a value, never across a wait. The shared
// records are reference-counted handles with a lock of their own each, so the
// state, the running server and requests in flight hold the same record; no
// record lock is ever held across a co_await. `lifecycle_lock` serialises
// start, stop and restart and may be waited for.
//
// The clock and the random source are members so tests can drive them; the
// program uses the system clock and OpenSSL's generator.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/async_lock.h"
#include "core/cancel_registry.h"
#include "core/guarded.h"
#include "process/child_handle.h"
#include "remote/agent_tool_services.h"

namespace velto::remote {

struct FailureRecord {
  uint32_t count = 0;
  uint64_t locked_until = 0;  // 0 until the third failure
};

struct PairingState {
  std::string passcode;             // six digits; empty until the first start
  uint64_t passcode_expires_at = 0;  // valid while now < this
  std::map<std::string, FailureRecord> failures;  // by peer address
  // The budget of all peers together: the times of recent failures, and the
  // end of the slow period that ten failures within 60 s began.
  std::vector<uint64_t> recent_failures;
  uint64_t all_locked_until = 0;
};

struct RemoteDevice {
  std::string id;
  std::string ip;
  std::string user_agent;
  uint64_t last_seen = 0;
  // Set when the device's session ends (disconnected, paired again from its
  // address, or idle too long): its open relays end with it.
  core::CancelToken ended = core::make_cancel_token();
};

struct RemotePermissions {
  bool filesystem = false;
  bool downloads = false;
  bool process_control = false;
  bool shell = false;
  friend bool operator==(const RemotePermissions&, const RemotePermissions&) = default;
};

// Where the remote state reads the time and its random bytes.
struct RemoteSources {
  std::function<uint64_t()> now;                                // seconds since 1970
  std::function<void(unsigned char* out, std::size_t size)> random_bytes;  // secure
};

// The system clock (now_unix_secs) and OpenSSL's RAND_bytes.
std::shared_ptr<const RemoteSources> system_remote_sources();

class ServeTask;

struct RemoteServices {
  RemoteServices();
  // Stops a tunnel child that is still recorded (kill_tunnel_process).
  ~RemoteServices();
  RemoteServices(const RemoteServices&) = delete;
  RemoteServices& operator=(const RemoteServices&) = delete;

  std::mutex mutex;  // the blocking `remote` lock
  std::shared_ptr<core::AsyncLock> lifecycle_lock = core::AsyncLock::create();
  core::CancelToken memory_revocation = core::make_cancel_token();
  // Set (and replaced by a fresh one) when the desktop takes process_control
  // away: every open ComfyUI relay ends at once.
  core::SharedGuarded<core::CancelToken> relay_revocation = core::make_shared_guarded(core::make_cancel_token());
  std::shared_ptr<ServeTask> server_task;  // present from a start to the next stop
  core::SharedGuarded<std::string> session_key = core::make_shared_guarded(std::string());
  core::SharedGuarded<PairingState> pairing = core::make_shared_guarded(PairingState{});
  core::SharedGuarded<RemotePermissions> permissions = core::make_shared_guarded(RemotePermissions{});
  core::SharedGuarded<std::vector<RemoteDevice>> devices =
      core::make_shared_guarded(std::vector<RemoteDevice>{});
  std::optional<process::ChildHandle> tunnel_child;
  core::SharedGuarded<std::optional<std::string>> tunnel_url =
      core::make_shared_guarded(std::optional<std::string>{});
  core::SharedGuarded<std::string> model = core::make_shared_guarded(std::string());
  core::SharedGuarded<std::string> system_prompt = core::make_shared_guarded(std::string());
  core::SharedGuarded<std::string> page_title = core::make_shared_guarded(std::string());
  uint16_t port = 11435;
  std::shared_ptr<const RemoteSources> sources;
  // Filled in by the application; read by each server start.
  std::shared_ptr<const AgentToolServices> agent_tools;
};

using RemoteServerState = RemoteServices;

// A table of the remote-access subsystem (AppState::remote_table).
using RemoteTable = std::map<std::string, std::string>;

}  // namespace velto::remote
