// The plain-browser routes of the browser host: a command name per path, with
// the method it answers. The interface keeps the same table in
// web/src/bridge/routes.ts.
//
// "/local-api/proxy-download" serves `fetch_external` only: one path cannot
// serve two commands, so `fetch_external_bytes` has no route here.
#pragma once

#include <optional>
#include <span>
#include <string_view>

namespace velto::desktop {

struct BrowserRoute {
  std::string_view command;
  std::string_view path;
  bool get = false;  // GET (a read route) or POST
};

// All 160 entries, in the interface's order (both proxy-download entries kept).
std::span<const BrowserRoute> browser_routes();

// The route that serves `path` for the method: an entry of that method first
// (a status route and its install route share a path), else any entry of the
// path (so a GET on a POST-only path can be refused), else nothing.
std::optional<BrowserRoute> route_for_path(std::string_view path, bool get);

}  // namespace velto::desktop
