// Walking a list of interpreter entries while passing over one path.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string_view>

#include "python/interpreter_probes.h"

namespace velto::comfy {

// From `position` on, the next entry whose path text is not byte-for-byte
// `skipped` (a copy, with its version when known); `position` then points past
// it. Nothing at the end of the list.
std::optional<python::InterpreterEntry> find_named_entry(std::span<const python::InterpreterEntry> entries,
                                                         std::size_t& position, std::string_view skipped);

}  // namespace velto::comfy
