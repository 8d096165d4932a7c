// The advisory free-space answer before a download starts: the file plus
// what running downloads still have to write ("promised") must leave 2 GiB
// of the drive free. `free_bytes` is nothing when no disk matched (then it
// fits). Pure.
#pragma once

#include <cstdint>
#include <optional>

#include <nlohmann/json.hpp>

#include "files/members.h"

namespace velto::files {

// total - progress of every "connecting", "downloading" or "pausing" entry.
uint64_t promised_bytes(const DownloadTable& table);

nlohmann::json download_space_reply(uint64_t required, uint64_t promised, std::optional<uint64_t> free_bytes);

}  // namespace velto::files
