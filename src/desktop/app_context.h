// The application configuration the window hosts are built from: identity,
// the main window, the content-security policy, the capability table, the
// updater settings and the embedded asset table. Built once at start-up on a
// thread with an 8 MiB stack; it has no side effects and never changes after.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "desktop/embedded_assets.h"

namespace velto::desktop {

struct WindowConfig {
  std::string label;
  std::string title;
  std::string page;       // "index.html" of the embedded assets
  int width = 0;          // logical pixels
  int height = 0;
  bool visible = false;
  bool decorations = true;
  bool transparent = false;
  bool resizable = true;
  bool native_drop = false;  // off: drops reach the page as HTML drag-and-drop
};

struct Identity {
  std::string product_name;
  std::string version;
  std::string identifier;
  std::string description;
  std::string package_name;
};

struct AppContext {
  Identity identity;
  std::vector<WindowConfig> windows;
  std::string csp;
  // {"updater": {"endpoints": [...], "pubkey": "..."}}; empty strings/lists
  // when the build carries no feed or key.
  nlohmann::json plugins;
  std::span<const EmbeddedAsset> assets;
  std::string dev_url;  // set in development builds only
};

inline constexpr std::size_t kContextThreadStack = 8 * 1024 * 1024;
inline constexpr const char* kDevServerUrl = "http://localhost:5273/";

AppContext build_app_context();

// The "updater" settings: {"endpoints": [feed?], "pubkey": key}, from the
// build options VELTO_UPDATER_ENDPOINT and VELTO_UPDATER_PUBKEY (empty by
// default); test builds let KH_UPDATER_ENDPOINT and KH_UPDATER_PUBKEY
// replace them.
nlohmann::json updater_settings();

}  // namespace velto::desktop
