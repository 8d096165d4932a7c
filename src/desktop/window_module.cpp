#include "desktop/window_module.h"

#include <dlfcn.h>

#include <cstdlib>

#include "platform/resource_paths.h"

namespace velto::desktop {

bool display_available() {
  auto set = [](const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr && *value != '\0';
  };
  return set("DISPLAY") || set("WAYLAND_DISPLAY");
}

core::Result<RunWindowHost> load_window_host() {
  auto layout = platform::resource_layout();
  if (!layout) return core::fail(core::ErrorKind::kNotFound, "The program's own folder could not be read, so the window module was not found.");
  auto path = platform::find_helper_program(*layout, kWindowModuleName);
  if (!path) {
    return core::fail(core::ErrorKind::kNotFound, "The window module " + std::string(kWindowModuleName) + " is missing beside the program (looked in " +
                      layout->exe_dir.string() + " and " + layout->program_dir.string() + ").");
  }
  // Never closed: the window host runs until the process ends.
  void* module = dlopen(path->c_str(), RTLD_NOW | RTLD_LOCAL);
  if (module == nullptr) {
    const char* why = dlerror();
    return core::fail(core::ErrorKind::kUnavailable, "The window module could not be loaded: " + std::string(why ? why : "unknown error") + ".");
  }
  void* entry = dlsym(module, kWindowModuleEntry);
  if (entry == nullptr) return core::fail(core::ErrorKind::kUnavailable, "The window module has no entry point; it belongs to another build.");
  return reinterpret_cast<RunWindowHost>(entry);
}

}  // namespace velto::desktop
