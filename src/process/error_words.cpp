#include "process/error_words.h"

#include "core/errors.h"

namespace velto::process {

std::string error_words(const core::Error& error) { return core::error_text(error); }

core::Error prefixed_error(const std::string& prefix, const core::Error& error) {
  return error.with_context(prefix + error_words(error), error.kind);
}

}  // namespace velto::process
