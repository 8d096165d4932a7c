// Short blocking probes that features run on a thread of their own so they can
// wait for them with a time limit.
//
//   lms_status_probe  true when something listens on 127.0.0.1:<port> (within
//                     the connect limit) and GET "/lms-status" answers 2xx with
//                     a JSON object whose "package" and "version" are texts.
//   url_probe         true when a GET of the address answers 2xx.
// Neither fails: every other outcome is false. Limits are parameters; the
// defaults are the program's (300 ms / 400 ms / 800 ms, and 8 s).
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace velto::core {

struct LmsProbeLimits {
  std::chrono::milliseconds listen_check{300};
  std::chrono::milliseconds connect{400};
  std::chrono::milliseconds request{800};
};

bool lms_status_probe(uint16_t port, LmsProbeLimits limits = {});
bool url_probe(const std::string& address,
               std::chrono::milliseconds limit = std::chrono::seconds(8));

// True when a TCP connection to 127.0.0.1:<port> succeeds within `limit`.
bool loopback_port_open(uint16_t port, std::chrono::milliseconds limit);

}  // namespace velto::core
