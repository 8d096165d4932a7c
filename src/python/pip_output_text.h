// Reading pip's output text. Pure (standard library only); thread-safe.
//
//   pip_line_size   the size a "Downloading <file> (<number> <unit>)" line
//       announces, in bytes: units B, kB, MB, GB and bytes; anything else
//       gives nothing. Rounded to the nearest byte; a negative or not-a-number
//       result is 0, one beyond 64 bits the largest 64-bit value.
//   pip_output_tail the part of a failed run's output a report shows: blank
//       and "[notice]" lines dropped; from the first "ERROR:" line on, cut to
//       its first 1200 characters, else the last 400 characters (Unicode
//       characters, not bytes).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace velto::python {

std::optional<uint64_t> pip_line_size(std::string_view line);
std::string pip_output_tail(std::string_view output);

}  // namespace velto::python
