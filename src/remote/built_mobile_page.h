#pragma once

#include <string_view>

namespace velto::remote {

// The phone page as built from web/mobile/ (one HTML document with inline
// script and styles), embedded at build time.
std::string_view built_mobile_page();

}  // namespace velto::remote
