// SHA-256 digests in lower-case hexadecimal (OpenSSL underneath).
#pragma once

#include <string>
#include <string_view>

#include "core/lower_hex.h"

namespace velto::core {

std::string sha256_hex(std::string_view bytes);

}  // namespace velto::core
