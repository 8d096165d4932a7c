// Starting the quick tunnel: cloudflared kept fresh, started in the job
// group with its error output read by a thread of its own, its public URL
// taken from that output, then probed and stored in `tunnel_url`.
//
//   tunnel_output_reader  prints "[Tunnel] <line>" for every line (decoded
//                         lossily, read to the end) and stores each URL that
//                         pick_tunnel_url finds, the later replacing the earlier
//   start_tunnel_body     the whole start; answers the URL or the user text
//
// The waits are parameters so tests can shorten them; the program uses the
// defaults. Console lines go to standard output only.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/guarded.h"
#include "core/result.h"
#include "remote/remote_services.h"
#include "remote/tunnel_url.h"

namespace velto::remote {

struct TunnelTimings {
  int url_polls = 30;
  std::chrono::milliseconds url_poll_interval{500};
  int probe_attempts = 20;
  std::chrono::milliseconds probe_timeout{8000};
  std::chrono::milliseconds probe_pause{600};
  // Fixed name-to-address entries for the probe (CURLOPT_RESOLVE); empty in
  // the program.
  std::vector<std::string> probe_resolve;
};

using TunnelUrlSlot = core::SharedGuarded<std::optional<std::string>>;
void tunnel_output_reader(TunnelUrlSlot slot, int fd);

boost::asio::awaitable<core::Result<std::string>> start_tunnel_body(RemoteServices& remote,
                                                                    TunnelTimings timings = {});

}  // namespace velto::remote
