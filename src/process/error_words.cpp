#include "process/error_words.h"

namespace velto::process {

std::string error_words(const core::Error& error) {
  std::string text = error.message;
  if (error.os_code != 0) text += " (os error " + std::to_string(error.os_code) + ")";
  return text;
}

}  // namespace velto::process
