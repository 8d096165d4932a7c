#include "core/local_api_token.h"

#include "core/random_id.h"

namespace velto::backends {

std::string generate_local_api_token() { return core::random_hex(32); }

}  // namespace velto::backends
