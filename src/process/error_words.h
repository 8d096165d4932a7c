// The one place where this subsystem turns an Error into the text a user
// reads after a prefix such as "Spawn shell: ".
#pragma once

#include <string>

#include "core/result.h"

namespace velto::process {

std::string error_words(const core::Error& error);

// `prefix` + error_words(error) as an error of the same kind, caused by `error`.
core::Error prefixed_error(const std::string& prefix, const core::Error& error);

}  // namespace velto::process
