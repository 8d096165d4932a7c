// Secrets and identifiers from the kernel's random source (getrandom(2)).
// Nothing here falls back to a predictable generator: fill_random reports the
// source's failure, and the makers treat it as a broken invariant (the
// program ends through the crash hook). Thread-safe.
#pragma once

#include <cstddef>
#include <string>

#include "core/result.h"

namespace velto::core {

// Fills `count` bytes at `out`; fails with the system's error when the
// random source cannot give them.
Status fill_random(unsigned char* out, size_t count);

// `byte_count` fresh random bytes as lower-case hexadecimal (twice as many
// digits).
std::string random_hex(size_t byte_count);

// A version-4 UUID, "xxxxxxxx-xxxx-4xxx-yxxx-xxxxxxxxxxxx" in lower case.
std::string new_uuid_v4();

}  // namespace velto::core
