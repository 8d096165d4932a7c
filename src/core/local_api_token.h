// generate_local_api_token: 64 lowercase hexadecimal characters made from 32
// bytes of a cryptographically secure random source. Never fails (a broken
// random source ends the program). Thread-safe.
#pragma once

#include <string>

namespace velto::backends {

std::string generate_local_api_token();

}  // namespace velto::backends
