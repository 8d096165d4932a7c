// What the image model install, delete and listing need of the prompt
// enhancer models: their listing records, their installed test, whether an
// interpreter can run them and how their set-up starts. Filled in one place
// (image_enhancer_hooks) so the commands never reach into the enhancer's own
// files; an empty hook answers "no".
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "image/image_catalog.h"
#include "process/install_state.h"

namespace velto::image {

struct EnhancerHooks {
  std::function<std::vector<EnhancerListing>()> listing;   // with "installed" filled in
  std::function<bool(std::string_view id)> known;           // find_enhancer
  std::function<bool(std::string_view id)> installed;       // enhancer_installed
  std::function<bool()> python_found;                       // find_enhancer_python found one
  // enhancer_setup_thread for the id, run on the calling thread.
  std::function<void(std::string id, core::InstallSlot slot)> setup;
};

const EnhancerHooks& image_enhancer_hooks();

}  // namespace velto::image
