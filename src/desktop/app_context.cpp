#include "desktop/app_context.h"

#include "core/paths.h"
#include "core/version.h"

namespace velto::desktop {

AppContext build_app_context() {
  AppContext context;
  context.product_name = "Velto AI";
  context.version = core::kVersion;
  context.identifier = core::kAppIdentifier;
  context.windows.push_back(WindowConfig{"main", "Velto AI", 1280, 860, false});
  return context;
}

}  // namespace velto::desktop
