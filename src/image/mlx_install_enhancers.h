// What the image model install, delete and listing need of the prompt
// enhancer models: their listing records, their installed test and whether an
// interpreter can run them. Filled in one place (image_enhancer_hooks) from
// the enhancer table, so tests can stand in for it; an empty hook answers "no".
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "image/image_catalog.h"

namespace velto::image {

struct EnhancerHooks {
  std::function<std::vector<EnhancerListing>()> listing;   // with "installed" filled in
  std::function<bool(std::string_view id)> known;           // find_enhancer
  std::function<bool(std::string_view id)> installed;       // enhancer_installed
  std::function<bool()> python_found;                       // find_enhancer_python found one
};

const EnhancerHooks& image_enhancer_hooks();

}  // namespace velto::image
