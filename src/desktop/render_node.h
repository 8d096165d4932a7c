// Whether the machine has a GPU that WebKit can draw with. Inline: the window
// module calls it, and velto itself does not, so an out-of-line copy in the
// desktop library would never reach the module.
#pragma once

#include <filesystem>
#include <system_error>

namespace velto::desktop {

// True when `dri` holds a DRM render node ("renderD128" and so on), the device
// through which a GPU renders for unprivileged programs. Without one, Mesa
// draws in software and WebKit's accelerated compositing only costs memory.
inline bool gpu_render_node_present(const std::filesystem::path& dri = "/dev/dri") {
  std::error_code ec;
  for (std::filesystem::directory_iterator it(dri, ec), end; !ec && it != end; it.increment(ec)) {
    if (it->path().filename().string().starts_with("renderD")) return true;
  }
  return false;
}

}  // namespace velto::desktop
