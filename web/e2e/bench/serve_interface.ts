// Shared by the benchmarks that can load a local build of the interface
// (BENCH_WEB_DIST, a folder made by `npx vite build`).
import { existsSync, readdirSync, readFileSync } from "node:fs";
import { join } from "node:path";
import type { Page } from "@playwright/test";

// Serves the interface's scripts and styles from a local build. The page
// itself still comes from the host (a page fulfilled here would lose its
// loopback address and with it the bridge); its entry script and style are
// answered with the build's. Answers the path of the build's App chunk.
export async function serveInterfaceFrom(page: Page, dist: string): Promise<string> {
  const built = readFileSync(join(dist, "index.html"), "utf8");
  const entry = (pattern: RegExp) => {
    const found = pattern.exec(built)?.[1];
    if (!found) throw new Error(`${dist}/index.html names no ${pattern}`);
    return found;
  };
  const script = entry(/src="(\/assets\/main-[^"]+\.js)"/);
  const style = entry(/href="(\/assets\/main-[^"]+\.css)"/);
  const types: Record<string, string> = { js: "text/javascript", css: "text/css", woff2: "font/woff2", png: "image/png", svg: "image/svg+xml" };
  await page.route(
    (url) => url.hostname === "127.0.0.1" && url.pathname.startsWith("/assets/"),
    async (route) => {
      let path = new URL(route.request().url()).pathname;
      if (/^\/assets\/main-[^/]+\.js$/.test(path)) path = script;
      else if (/^\/assets\/main-[^/]+\.css$/.test(path)) path = style;
      const file = join(dist, path);
      if (!existsSync(file)) return route.continue();
      return route.fulfill({ body: readFileSync(file), contentType: types[path.split(".").pop() ?? ""] ?? "application/octet-stream" });
    },
  );
  const app = readdirSync(join(dist, "assets")).find((name) => /^App-.+\.js$/.test(name));
  if (!app) throw new Error(`${dist}/assets holds no App chunk`);
  return `/assets/${app}`;
}
