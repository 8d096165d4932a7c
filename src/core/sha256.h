// SHA-256 digests in lower-case hexadecimal (OpenSSL underneath).
#pragma once

#include <string>
#include <string_view>

namespace velto::core {

std::string sha256_hex(std::string_view bytes);

// Bytes written as two lower-case hexadecimal digits each (a finished digest,
// for instance).
std::string lower_hex(const unsigned char* bytes, size_t count);

}  // namespace velto::core
