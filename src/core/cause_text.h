// cause_text: the message of an error followed by its causes, for the few
// places of the install and backup code that put a failure into a user text.
// Will give way to the shared error-text builder once that is in place.
#pragma once

#include <string>

#include "core/result.h"

namespace velto::core {

inline std::string cause_text(const Error& error) {
  std::string text = error.message;
  for (auto cause = error.cause; cause; cause = cause->cause) text += ": " + cause->message;
  return text;
}

}  // namespace velto::core
