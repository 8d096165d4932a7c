// The application configuration the window shell is built from: product data,
// windows and the security policy. Built once at start-up on a thread with an
// 8 MiB stack; it has no side effects.
#pragma once

#include <string>
#include <vector>

namespace velto::desktop {

struct WindowConfig {
  std::string label;
  std::string title;
  int width = 0;
  int height = 0;
  bool visible = false;
};

struct AppContext {
  std::string product_name;
  std::string version;
  std::string identifier;
  std::vector<WindowConfig> windows;
};

inline constexpr std::size_t kContextThreadStack = 8 * 1024 * 1024;

AppContext build_app_context();

}  // namespace velto::desktop
