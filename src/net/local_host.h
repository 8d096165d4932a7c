// is_local_host: whether a configured host names this machine. No name
// lookup is made; pure.
#pragma once

#include <string_view>

namespace velto::net {

// True for "", "localhost", "127.0.0.1", "0.0.0.0" and "::1", after trimming
// white space and lower-casing.
bool is_local_host(std::string_view host);

}  // namespace velto::net
