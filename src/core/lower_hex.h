// Bytes written as two lower-case hexadecimal digits each: the one way the
// backend writes digests, keys and identifiers. Pure; thread-safe.
#pragma once

#include <cstddef>
#include <string>

namespace velto::core {

std::string lower_hex(const unsigned char* bytes, size_t count);

}  // namespace velto::core
