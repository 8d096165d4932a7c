// Asset lookup, the content-security policy, the capability grid and the
// plain-browser route table.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <sstream>

#include "desktop/app_context.h"
#include "desktop/assets.h"
#include "desktop/browser_routes.h"
#include "desktop/capabilities.h"
#include "desktop/embedded_assets.h"

namespace velto::desktop {
namespace {

TEST(AssetLookup, FallsBackInOrderAndNeverFails) {
  struct Case {
    const char* request;
    const char* served;
  };
  const Case cases[] = {
      {"/", "/index.html"},
      {"/index.html", "/index.html"},
      {"/pet", "/pet/index.html"},
      {"/pet/", "/pet/index.html"},
      {"/nope", "/index.html"},
      {"/../etc/passwd", "/index.html"},
      {"/favicon.png?x=1", "/favicon.png"},
      {"", "/index.html"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.request);
    auto asset = lookup_asset(c.request);
    EXPECT_EQ(asset.path, c.served);
    EXPECT_FALSE(asset.bytes.empty());
  }
  auto index = lookup_asset("/");
  EXPECT_TRUE(index.is_html);
  EXPECT_NE(index.bytes.find("id=\"splash\""), std::string_view::npos);
  EXPECT_EQ(lookup_asset("/favicon.png").media_type, "image/png");
  EXPECT_EQ(media_type_for("/a.wasm"), "application/wasm");
}

TEST(AssetLookup, EveryEntryDecompressesToItsRecordedSize) {
  for (const auto& entry : embedded_assets()) {
    SCOPED_TRACE(std::string(entry.path));
    EXPECT_EQ(lookup_asset(entry.path).bytes.size(), entry.size);
  }
  EXPECT_NE(shell_script_source().find("__VELTO_SHELL__"), std::string_view::npos);
}

TEST(ContentSecurityPolicy, DirectivesInOrderWithEveryScriptHash) {
  const std::string& csp = content_security_policy();
  const char* order[] = {"default-src 'self';", "connect-src 'self' blob: velto://localhost http://localhost:*",
                         "img-src 'self' data: blob:", "media-src 'self' blob:", "frame-src 'self' http: https:;",
                         "font-src 'self' data:;", "style-src 'self' 'unsafe-inline';",
                         "script-src 'self' 'wasm-unsafe-eval'"};
  std::size_t at = 0;
  for (const char* directive : order) {
    auto found = csp.find(directive, at);
    ASSERT_NE(found, std::string::npos) << directive;
    at = found;
  }
  EXPECT_EQ(csp.find("ipc.localhost"), std::string::npos);
  EXPECT_NE(csp.find("ws://127.0.0.1:*; img-src"), std::string::npos);

  std::size_t scripts = 0;
  for (const auto& entry : embedded_assets()) scripts += entry.path.ends_with(".js");
  ASSERT_GT(scripts, 0u);
  std::regex hash("'sha256-[A-Za-z0-9+/]{43}='");
  std::string script_src = csp.substr(csp.find("script-src"));
  auto count = std::distance(std::sregex_iterator(script_src.begin(), script_src.end(), hash), std::sregex_iterator());
  EXPECT_EQ(static_cast<std::size_t>(count), scripts);
}

TEST(AppContext, IdentityWindowAndUpdaterDefaults) {
  auto context = build_app_context();
  EXPECT_EQ(context.identity.product_name, "Velto AI");
  EXPECT_EQ(context.identity.version, "3.0.11");
  EXPECT_EQ(context.identity.identifier, "com.marrowfield.velto-ai");
  EXPECT_EQ(context.identity.description, "Private, local AI chat & image/video generation");
  EXPECT_EQ(context.identity.package_name, "velto-ai");
  ASSERT_EQ(context.windows.size(), 1u);
  const auto& main = context.windows[0];
  EXPECT_EQ(main.label, "main");
  EXPECT_EQ(main.width, 1280);
  EXPECT_EQ(main.height, 800);
  EXPECT_FALSE(main.visible);
  EXPECT_FALSE(main.decorations);
  EXPECT_TRUE(main.transparent);
  EXPECT_FALSE(main.native_drop);
  EXPECT_EQ(context.plugins["updater"]["endpoints"], nlohmann::json::array());
  EXPECT_EQ(context.plugins["updater"]["pubkey"], "");
  EXPECT_EQ(context.csp, content_security_policy());
}

TEST(Capabilities, GridByWindowAndSpawnScope) {
  using Op = ShellOperation;
  struct Case {
    Op op;
    bool main;
    bool onboarding;
  };
  const Case cases[] = {
      {Op::kClose, true, true},          {Op::kMinimize, true, true},      {Op::kStartDragging, true, true},
      {Op::kOpenUrl, true, true},        {Op::kEvents, true, true},        {Op::kMaximize, true, false},
      {Op::kUnmaximize, true, false},    {Op::kToggleMaximize, true, false}, {Op::kKill, true, false},
      {Op::kStdinWrite, true, false},    {Op::kUpdater, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(operation_name(c.op)));
    EXPECT_EQ(!check_capability(c.op, "main"), c.main);
    auto onboarding = check_capability(c.op, "onboarding");
    EXPECT_EQ(!onboarding, c.onboarding);
    if (onboarding) {
      EXPECT_NE(onboarding->find(std::string(operation_name(c.op))), std::string::npos);
    }
  }
  EXPECT_FALSE(check_capability(Op::kSpawn, "main", "npx"));
  EXPECT_FALSE(check_capability(Op::kSpawn, "main", "npx.cmd"));
  EXPECT_FALSE(check_capability(Op::kSpawn, "main", "uvx"));
  for (const char* program : {"node", "python", "npx ", "NPX", ""}) {
    EXPECT_TRUE(check_capability(Op::kSpawn, "main", program)) << program;
  }
  EXPECT_TRUE(check_capability(Op::kSpawn, "onboarding", "npx"));
  EXPECT_TRUE(check_capability(Op::kClose, "pet"));
}

TEST(BrowserRoutes, MatchTheInterfaceTable) {
  std::ifstream file(std::string(VELTO_SOURCE_DIR) + "/web/src/bridge/routes.ts");
  std::stringstream text;
  text << file.rdbuf();
  std::string source = text.str();
  std::regex entry(R"re(\s(\w+): \{ path: "([^"]+)", method: "(GET|POST)" \})re");
  std::vector<std::string> names;
  for (auto it = std::sregex_iterator(source.begin(), source.end(), entry); it != std::sregex_iterator(); ++it) {
    names.push_back((*it)[1]);
  }
  auto routes = browser_routes();
  ASSERT_EQ(routes.size(), 160u);
  ASSERT_EQ(names.size(), 160u);
  std::size_t gets = 0;
  std::size_t i = 0;
  for (auto it = std::sregex_iterator(source.begin(), source.end(), entry); it != std::sregex_iterator(); ++it, ++i) {
    EXPECT_EQ(routes[i].command, (*it)[1].str());
    EXPECT_EQ(routes[i].path, (*it)[2].str());
    EXPECT_EQ(routes[i].get, (*it)[3].str() == "GET");
    gets += routes[i].get;
  }
  EXPECT_EQ(gets, 52u);

  EXPECT_EQ(route_for_path("/local-api/proxy-download", true)->command, "fetch_external");
  for (const auto& route : routes) {
    if (route.command == "fetch_external_bytes") continue;
    EXPECT_EQ(route_for_path(route.path, route.get)->command, route.command);
  }
  EXPECT_EQ(route_for_path("/local-api/start-comfyui", true)->get, false);  // refused with 405
  EXPECT_EQ(route_for_path("/ollama-search", true)->command, "ollama_search");
  EXPECT_EQ(route_for_path("/local-api/install-comfyui", true)->command, "install_comfyui_status");
  EXPECT_EQ(route_for_path("/local-api/install-comfyui", false)->command, "install_comfyui");
  EXPECT_FALSE(route_for_path("/local-api/nope", true));
}

}  // namespace
}  // namespace velto::desktop
