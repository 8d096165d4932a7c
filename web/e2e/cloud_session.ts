// A signed-in cloud account for browser tests: the hosted-database stand-in
// (auth and the usage-count receiver), the cloud stand-in with scripted
// routes, the session kept in a private keyring, and the maker's addresses
// routed to the stand-ins.
import type { Page } from "@playwright/test";
import { createHash } from "node:crypto";
import { existsSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { startStandin, type Standin } from "../src/testing/standin";
import { expect, invoke, type VeltoHost } from "./fixtures";
import { MAKER_SITE, profileScript, routeMakerSite } from "./settings_helpers";

const SOURCE_DIR = resolve(dirname(fileURLToPath(import.meta.url)), "..", "..");
const KEYRING_SESSION = join(SOURCE_DIR, "tests", "support", "keyring_session.sh");
export const keyringAvailable = ["/usr/bin/dbus-run-session", "/usr/bin/gnome-keyring-daemon"].every(existsSync);
const HOSTED_DB = "https://db.velto.example";

export interface CloudApp {
  db: Standin;
  cloud: Standin;
  signIn: (reload?: boolean) => Promise<void>;
  /** The JSON request records the cloud stand-in printed for a path. */
  cloudRequests: (path: string | RegExp) => Array<{ method: string; path: string; headers: Record<string, string>; body: string }>;
  /** The events the usage-count receiver saw. */
  funnelEvents: () => string[];
  stop: () => Promise<void>;
}

export interface CloudAppOptions {
  signedIn: boolean;
  routes?: Record<string, unknown[]>;
  funnelDown?: boolean;
  settings?: Record<string, unknown>;
  extraStorage?: Record<string, unknown>;
  beforeLoad?: (page: Page) => Promise<void>;
}

// A real PKCE sign-in at the auth stand-in, done here instead of in a browser.
async function sessionFrom(dbUrl: string): Promise<Record<string, unknown>> {
  const verifier = "e2e-verifier-".padEnd(48, "x");
  const challenge = createHash("sha256").update(verifier).digest("base64url");
  const query = new URLSearchParams({
    provider: "google",
    redirect_to: "http://127.0.0.1:9/callback",
    code_challenge: challenge,
    code_challenge_method: "s256",
  });
  const authorize = await fetch(`${dbUrl}/auth/v1/authorize?${query}`, { redirect: "manual" });
  const code = new URL(authorize.headers.get("location")!).searchParams.get("code")!;
  const token = await fetch(`${dbUrl}/auth/v1/token?grant_type=pkce`, {
    method: "POST",
    headers: { "content-type": "application/json" },
    body: JSON.stringify({ auth_code: code, code_verifier: verifier }),
  });
  expect(token.status).toBe(200);
  return (await token.json()) as Record<string, unknown>;
}

const record = (line: string) => JSON.parse(line.slice(line.indexOf("{")));

export async function openCloudApp(velto: VeltoHost, page: Page, options: CloudAppOptions): Promise<CloudApp> {
  const db = await startStandin("hosted_db/server.py", { args: ["--user-id", "ada-e2e"] });
  const scriptDir = mkdtempSync(join(tmpdir(), "velto-cloud-app-"));
  const script = join(scriptDir, "cloud.json");
  writeFileSync(script, JSON.stringify({ routes: options.routes ?? {} }));
  const cloud = await startStandin("cloud/server.py", { args: ["--auth-url", db.url, "--script", script] });
  await velto.start({
    onboardingDone: true,
    wrap: [KEYRING_SESSION, join(velto.root, "keyring")],
    env: { KH_FUNNEL_BASE_URL: options.funnelDown ? "http://127.0.0.1:9" : db.url, KH_FUNNEL_TOKEN: "anon-e2e" },
  });
  await routeMakerSite(page, cloud.url);
  await page.route(`${HOSTED_DB}/**`, async (route) => {
    const url = new URL(route.request().url());
    const response = await route.fetch({ url: `${db.url}${url.pathname}${url.search}` });
    await route.fulfill({ response, headers: { ...response.headers(), "access-control-allow-origin": "*" } });
  });
  await options.beforeLoad?.(page);
  await page.addInitScript(profileScript(options.settings ?? {}, options.extraStorage ?? {}));
  await page.goto(velto.address);
  await expect(page.locator("[data-kh-header]")).toBeVisible();

  const app: CloudApp = {
    db,
    cloud,
    signIn: async (reload = true) => {
      await invoke(page, "secret_set", { account: "re-durer-session", value: JSON.stringify(await sessionFrom(db.url)) });
      if (reload) {
        await page.reload();
        await expect(page.locator("[data-kh-header]")).toBeVisible();
      }
    },
    cloudRequests: (path) =>
      cloud.lines
        .filter((line) => line.startsWith("request "))
        .map(record)
        .filter((request) => (typeof path === "string" ? request.path.split("?")[0] === path : path.test(request.path))),
    funnelEvents: () =>
      db.lines.filter((line) => line.includes("/rest/v1/rpc/funnel_count")).map((line) => JSON.parse(record(line).body).p_event),
    stop: async () => {
      // Requests still in flight to the stand-ins end quietly with the test.
      await page.unrouteAll({ behavior: "ignoreErrors" }).catch(() => undefined);
      await cloud.stop();
      await db.stop();
      rmSync(scriptDir, { recursive: true, force: true });
    },
  };
  if (options.signedIn) await app.signIn();
  return app;
}

export { MAKER_SITE };
