#include "process/error_words.h"

#include "core/errors.h"

namespace velto::process {

std::string error_words(const core::Error& error) { return core::error_text(error); }

}  // namespace velto::process
