#include "image/mlx_install_enhancers.h"

#include "image/enhancer_catalogue.h"

namespace velto::image {

const EnhancerHooks& image_enhancer_hooks() {
  static const EnhancerHooks hooks{
      [] {
        std::vector<EnhancerListing> items;
        for (const EnhancerEntry& entry : ENHANCER_CATALOGUE) {
          items.push_back({entry.id, entry.name, entry.repo, entry.description, entry.size_bytes, entry.edit,
                           enhancer_installed(entry.id)});
        }
        return items;
      },
      [](std::string_view id) { return find_enhancer(id) != nullptr; },
      [](std::string_view id) { return enhancer_installed(id); },
      [] { return find_enhancer_python().has_value(); }};
  return hooks;
}

}  // namespace velto::image
