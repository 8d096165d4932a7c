#include "desktop/app_context.h"

#include <cstdlib>

#include "core/paths.h"
#include "core/version.h"
#include "desktop/assets.h"

#ifndef VELTO_UPDATER_ENDPOINT
#define VELTO_UPDATER_ENDPOINT ""
#endif
#ifndef VELTO_UPDATER_PUBKEY
#define VELTO_UPDATER_PUBKEY ""
#endif

namespace velto::desktop {

nlohmann::json updater_settings() {
  // The feed and the signing key come from build options; no key is ever kept
  // in the repository.
  std::string endpoint = VELTO_UPDATER_ENDPOINT;
  std::string pubkey = VELTO_UPDATER_PUBKEY;
#ifdef VELTO_TEST_BUILD
  // Test builds may point the updater at a stand-in feed signed by a test key.
  if (const char* value = std::getenv("KH_UPDATER_ENDPOINT")) endpoint = value;
  if (const char* value = std::getenv("KH_UPDATER_PUBKEY")) pubkey = value;
#endif
  nlohmann::json endpoints = nlohmann::json::array();
  if (!endpoint.empty()) endpoints.push_back(endpoint);
  return {{"endpoints", endpoints}, {"pubkey", pubkey}};
}

AppContext build_app_context() {
  AppContext context;
  context.identity = Identity{"Velto AI", core::kVersion, core::kAppIdentifier,
                              "Private, local AI chat & image/video generation", "velto-ai"};

  WindowConfig main;
  main.label = "main";
  main.title = "Velto AI";
  main.page = "index.html";
  main.width = 1280;
  main.height = 800;
  main.visible = false;
  main.decorations = false;
  main.transparent = true;
  main.resizable = true;
  main.native_drop = false;
  context.windows.push_back(main);

  context.csp = content_security_policy();

  context.plugins = {{"updater", updater_settings()}};

  context.assets = embedded_assets();
#ifdef VELTO_DEV_SERVER
  context.dev_url = kDevServerUrl;
#endif
  return context;
}

}  // namespace velto::desktop
