// The one place where this subsystem turns an Error into the text a user
// reads after a prefix such as "Spawn shell: ".
#pragma once

#include <string>

#include "core/result.h"

namespace velto::process {

std::string error_words(const core::Error& error);

}  // namespace velto::process
