// The agent's backend tools through the bridge of `velto --browser`, with the
// host inside a private Secret Service (tests/support/keyring_session.sh) and
// a private network namespace (the sign-in listener's ports are fixed):
// secrets in the keyring, the browser sign-in with Chromium as the browser,
// the workspace file tools, a code run, the repository map and the plug-in
// package fetched from the npm registry stand-in.
import { execFileSync, spawnSync } from "node:child_process";
import { createHash } from "node:crypto";
import { existsSync, mkdtempSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { chromium, type Browser, type Page } from "@playwright/test";
import { CHROMIUM_ARGS, expect, invoke, test, type VeltoHost } from "./fixtures";
import { makeLoopbackCertificate } from "../src/testing/rea_standin";
import { PrivateNetwork } from "./private_network";

const SOURCE_DIR = resolve(dirname(fileURLToPath(import.meta.url)), "..", "..");
const KEYRING_SESSION = join(SOURCE_DIR, "tests", "support", "keyring_session.sh");
const NPM_FIXTURE = join(SOURCE_DIR, "tests", "standins", "npm_registry", "fixture");
const REGISTRY_PORT = 4873;

const keyringAvailable = ["/usr/bin/dbus-run-session", "/usr/bin/gnome-keyring-daemon", "/usr/bin/secret-tool"].every(existsSync);

test.describe("agent tools in a private keyring and network", () => {
  test.skip(!PrivateNetwork.available(), "needs root for a private network namespace");
  test.skip(!keyringAvailable, "needs dbus, gnome-keyring and secret-tool");
  // Each test starts a namespace, a bus, a keyring, the host and a browser.
  test.describe.configure({ timeout: 120_000 });

  let net: PrivateNetwork;
  let browser: Browser;
  let page: Page;
  let keyringDir: string;

  async function startHost(velto: VeltoHost, env: Record<string, string> = {}): Promise<void> {
    keyringDir = join(velto.root, "keyring");
    await velto.start({ onboardingDone: true, wrap: [...net.enter, KEYRING_SESSION, keyringDir], env });
    browser = await chromium.launch({ executablePath: net.chromiumPath(), args: CHROMIUM_ARGS, headless: true });
    page = await (await browser.newContext()).newPage();
    await page.goto(velto.address);
  }

  // What the keyring itself holds for an account (not through the backend).
  function keyringLookup(account: string): string {
    const bus = readFileSync(join(keyringDir, "bus-address"), "utf8");
    const found = spawnSync(net.enter[0], [...net.enter.slice(1), "secret-tool", "lookup", "service", "zez.erudidi.dadavivizeve", "account", account], {
      env: { ...process.env, DBUS_SESSION_BUS_ADDRESS: bus },
    });
    return found.stdout.toString();
  }

  test.beforeEach(async () => {
    net = new PrivateNetwork();
    await net.start();
  });

  test.afterEach(async () => {
    await browser?.close();
    await net.stop();
  });

  test("a secret round trip lands in the keyring", async ({ velto }) => {
    await startHost(velto);
    const long = "k".repeat(1500) + "\u{1F600}";
    expect(await invoke(page, "secret_set", { account: "openai", value: "sk-e2e" })).toBeNull();
    expect(await invoke(page, "secret_set", { account: "anthropic", value: long })).toBeNull();
    expect(await invoke(page, "secret_get", { account: "openai" })).toBe("sk-e2e");
    expect(await invoke(page, "secret_get", { account: "anthropic" })).toBe(long);
    expect(keyringLookup("openai")).toBe("sk-e2e");
    expect(keyringLookup("anthropic")).toBe("__kh_chunks__:2");
    expect(await invoke(page, "secret_park_set", { backendId: "entry-1", value: "parked" })).toBeNull();
    expect(await invoke(page, "secret_park_get", { backendId: "entry-1" })).toBe("parked");
    await expect(invoke(page, "secret_get", { account: "OpenAI" })).rejects.toThrow("refused: 'OpenAI' is not one of the accounts this app stores");
    expect(await invoke(page, "secret_delete", { account: "openai" })).toBeNull();
    expect(await invoke(page, "secret_get", { account: "openai" })).toBeNull();
    expect(keyringLookup("openai")).toBe("");
    expect(velto.logText()).not.toContain("sk-e2e");
  });

  test("the browser sign-in comes back through the loopback listener", async ({ velto }) => {
    await startHost(velto);
    const port = (await invoke(page, "oauth_start")) as number;
    expect(port).toBe(17872);
    const waiting = invoke(page, "oauth_wait", { port, timeoutSecs: 60 });
    let settled = false;
    void waiting.then(
      () => (settled = true),
      () => (settled = true),
    );

    // A page of the listener's own origin: its script's fetch carries the
    // fetch metadata of a script, not a navigation, and is refused.
    const other = await (await browser.newContext()).newPage();
    const refusedPage = await other.goto(`http://127.0.0.1:${port}/favicon.ico`);
    expect(refusedPage!.status()).toBe(404);
    const fetched = await other.evaluate(async () => {
      const response = await fetch("/callback?code=from-a-script");
      return { status: response.status, text: await response.text() };
    });
    expect(fetched.status).toBe(404);
    expect(fetched.text).toContain("this request was not it");
    // A page of another origin (the interface itself) sends an Origin.
    await page.evaluate(async (p) => {
      await fetch(`http://127.0.0.1:${p}/callback?code=cross-origin`, { mode: "no-cors" }).catch(() => undefined);
    }, port);
    await new Promise((r) => setTimeout(r, 300));
    expect(settled).toBe(false);

    const signIn = await other.goto(`http://127.0.0.1:${port}/callback?code=abc%2Fd&state=x`);
    expect(signIn!.status()).toBe(200);
    await expect(other.locator("p")).toHaveText("Signed in — you can close this tab and return to Velto AI.");
    expect(await waiting).toBe("code=abc%2Fd&state=x");
    await expect(invoke(page, "oauth_wait", { port, timeoutSecs: 10 })).rejects.toThrow("no pending oauth listener on that port");
    expect(velto.logText()).not.toContain("abc%2Fd");
  });

  test("workspace files, a code run, the repository map and the plug-in package", async ({ velto }) => {
    const registry = mkdtempSync(join(tmpdir(), "velto-npm-"));
    try {
      execFileSync("npm", ["pack", "--silent", "--pack-destination", registry, NPM_FIXTURE], {
        cwd: registry,
        env: { ...process.env, HOME: registry },
        stdio: "ignore",
      });
      const tarball = readFileSync(join(registry, "rea-agents-6.5.0.tgz"));
      const integrity = "sha512-" + createHash("sha512").update(tarball).digest("base64");
      // The backend asks the registry over https only: a certificate of the test's own.
      const certificate = makeLoopbackCertificate(registry);
      await net.standin("npm_registry/server.py", REGISTRY_PORT, ["--root", registry, "--tls-cert", certificate.cert, "--tls-key", certificate.key]);
      await startHost(velto, {
        KH_REA_REGISTRY: `https://127.0.0.1:${REGISTRY_PORT}`,
        KH_REA_INTEGRITY: integrity,
        KH_TEST_CA_FILE: certificate.cert,
      });

      const chatId = "e2e chat";
      const written = (await invoke(page, "file_write", { path: "src/app.ts", content: "import { b } from './b';\n", chatId })) as {
        status: string;
        path: string;
      };
      expect(written.status).toBe("saved");
      expect(written.path).toBe(join(velto.root, "home", "agent-workspace", "e2e_chat", "src", "app.ts"));
      await invoke(page, "file_write", { path: "src/b.ts", content: "// the b module\nexport const b = 1;\n", chatId });
      expect(await invoke(page, "file_read", { path: "src/app.ts", chatId })).toEqual({ content: "import { b } from './b';\n" });
      await expect(invoke(page, "file_read", { path: "../outside.txt", chatId })).rejects.toThrow("Path escapes the allowed workspace.");
      expect(await invoke(page, "list_agent_workspaces")).toEqual(["e2e_chat"]);

      const run = await invoke(page, "execute_code", { code: "import os\nprint(sorted(os.listdir('src')))\nraise SystemExit(3)", chatId });
      expect(run).toEqual({ stdout: "['app.ts', 'b.ts']\n", stderr: "", exitCode: 3, timedOut: false });

      const workspace = dirname(dirname(written.path));
      const map = (await invoke(page, "repo_map", { args: { workingDirectory: workspace, limit: 5 } })) as {
        files: { path: string; snippet: string }[];
        count: number;
        truncated: boolean;
      };
      expect(map.count).toBe(2);
      expect(map.files.map((f) => f.path)).toEqual(["src/b.ts", "src/app.ts"]);
      expect(map.files[0].snippet).toBe("// the b module");

      const status = (await invoke(page, "plugin_rea_status")) as Record<string, unknown>;
      expect(status).toMatchObject({ version: "6.5.0", ready: false, tarball: null });
      const nodePrinted = execFileSync("node", ["--version"]).toString().trim();
      expect(status.node).toBe(nodePrinted);

      const fetched = (await invoke(page, "plugin_rea_fetch")) as Record<string, unknown>;
      const kept = join(velto.root, "data", "velto-ai", "plugins", "rea", "rea-agents-6.5.0.tgz");
      expect(fetched).toMatchObject({ version: "6.5.0", ready: true, tarball: kept });
      expect(readFileSync(kept).equals(tarball)).toBe(true);
    } finally {
      rmSync(registry, { recursive: true, force: true });
    }
  });
});
