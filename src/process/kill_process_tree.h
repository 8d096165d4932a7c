// kill_process_tree: the interface's tree kill, refused for anything this
// program did not start (a descendant of ours, at any depth, at the moment of
// one snapshot) and for the program itself. Blocks for the kill's sweeps.
#pragma once

#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include "core/result.h"

namespace velto::process {

// {"killed": true, "pid", "processes": descendants + 1}, or the refusal.
core::Result<nlohmann::json> kill_process_tree(uint32_t pid);

}  // namespace velto::process
