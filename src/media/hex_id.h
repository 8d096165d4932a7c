// hex_encode_16: sixteen bytes as 32 lower-case hexadecimal digits, the form
// of the job ids of video, music and training runs. new_job_id gives one from
// sixteen fresh random bytes shaped as a version-4 UUID. Thread-safe.
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace velto::media {

std::string hex_encode_16(const std::array<uint8_t, 16>& bytes);

// A random version-4 UUID's bytes through hex_encode_16 (no dashes).
std::string new_job_id();

}  // namespace velto::media
