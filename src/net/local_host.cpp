/*
 * Tells by comparing text alone whether a host means this machine.
 */
#include "net/local_host.h"

#include "core/text.h"

namespace velto::net {

bool is_local_host(std::string_view host) {
  std::string lowered = core::to_lower_ascii(core::trim(host));
  return lowered.empty() || lowered == "localhost" || lowered == "127.0.0.1" ||
         lowered == "0.0.0.0" || lowered == "::1";
}

}  // namespace velto::net
