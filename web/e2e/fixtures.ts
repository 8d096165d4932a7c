// The Playwright fixture every browser test uses: a private, isolated
// `velto --browser` per test (through tests/support/launch_browser_host.sh),
// Debian's chromium with a fresh profile, and helpers to call commands and
// wait for the host's output.
import { test as base, chromium, type Browser, type BrowserContext, type Page, type TestInfo } from "@playwright/test";
import { execFileSync, spawn, type ChildProcess } from "node:child_process";
import { existsSync, mkdtempSync, readdirSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";

const SOURCE_DIR = resolve(dirname(fileURLToPath(import.meta.url)), "..", "..");
export const VELTO = process.env.VELTO_BINARY ?? join(SOURCE_DIR, "build", "release-asserts", "velto");
const LAUNCHER = join(SOURCE_DIR, "tests", "support", "launch_browser_host.sh");
const CHROMIUM = process.env.CHROMIUM ?? "/usr/bin/chromium";
// Start-up asks each Python on PATH for its version, each with a 10 s limit
// (a pyenv shim's "python3" and "python" are two), before the address line.
const ADDRESS_LIMIT_MS = 35_000;

export const CHROMIUM_ARGS = [
  "--headless",
  "--no-sandbox",
  "--disable-gpu",
  "--disable-quic",
  "--no-first-run",
  "--disable-background-networking",
  "--disable-component-update",
  "--disable-sync",
];

export interface HostOptions {
  onboardingDone?: boolean;
  env?: Record<string, string>;
  args?: string[];
  // A command the launcher runs under (e.g. nsenter into a network namespace).
  wrap?: string[];
  // Another copy of the velto program (e.g. one with stand-in helper programs
  // beside it, where the backend looks for them first).
  binary?: string;
}

export class VeltoHost {
  readonly root = mkdtempSync(join(tmpdir(), "velto-e2e-"));
  readonly fakesDir = join(this.root, "fakes");
  child!: ChildProcess;
  stdout = "";
  stderr = "";
  address = "";
  origin = "";
  exitCode: number | null | undefined = undefined;
  private exited!: Promise<number | null>;

  get dataHome(): string {
    return join(this.root, "data");
  }
  get backupDir(): string {
    return join(this.root, "data", "Velto AI");
  }

  async start(options: HostOptions = {}): Promise<void> {
    const env: Record<string, string> = {
      ...(process.env as Record<string, string>),
      PATH: `${this.fakesDir}:${process.env.PATH}`,
      ...(options.env ?? {}),
    };
    if (options.onboardingDone) env.KH_MARK_ONBOARDING_DONE = "1";
    const command = [...(options.wrap ?? []), LAUNCHER, options.binary ?? VELTO, this.root, ...(options.args ?? [])];
    this.child = spawn(command[0], command.slice(1), {
      env,
      detached: true, // its own process group
      stdio: ["ignore", "pipe", "pipe"],
    });
    this.child.stdout!.on("data", (d) => (this.stdout += d.toString()));
    this.child.stderr!.on("data", (d) => (this.stderr += d.toString()));
    this.exited = new Promise((resolveExit) => this.child.on("exit", (code) => resolveExit((this.exitCode = code))));
    let line: RegExpMatchArray;
    try {
      line = await this.waitForStdout(/Velto AI browser host: (http:\/\/127\.0\.0\.1:\d+)\/#secret=[0-9a-f]{64}/, ADDRESS_LIMIT_MS);
    } catch (error) {
      throw new Error(`${(error as Error).message}; its processes then:\n${this.processSnapshot()}`);
    }
    this.address = line[0].slice("Velto AI browser host: ".length);
    this.origin = line[1];
  }

  async waitForStdout(pattern: RegExp, limitMs = 10_000): Promise<RegExpMatchArray> {
    const deadline = Date.now() + limitMs;
    for (;;) {
      const match = this.stdout.match(pattern);
      if (match) return match;
      if (this.exitCode !== undefined) throw new Error(`velto exited (${this.exitCode}) before printing ${pattern}`);
      if (Date.now() > deadline) throw new Error(`velto did not print ${pattern} within ${limitMs} ms`);
      await new Promise((r) => setTimeout(r, 50));
    }
  }

  // Velto's process tree (its probes run in groups of their own), to show
  // where a start-up waits.
  processSnapshot(): string {
    if (!this.child.pid) return "(not started)";
    try {
      const rows = execFileSync("ps", ["-e", "-o", "pid=,ppid=,etimes=,stat=,wchan:24=,args="], { encoding: "utf8" })
        .split("\n")
        .map((row) => ({ row, ids: row.trim().split(/\s+/, 2) }));
      const tree = new Set([String(this.child.pid)]);
      for (let grew = true; grew; ) {
        grew = false;
        for (const { ids } of rows) {
          if (ids.length === 2 && tree.has(ids[1]) && !tree.has(ids[0])) {
            tree.add(ids[0]);
            grew = true;
          }
        }
      }
      return rows
        .filter(({ ids }) => tree.has(ids[0]))
        .map(({ row }) => row)
        .join("\n");
    } catch (error) {
      return `(ps failed: ${(error as Error).message})`;
    }
  }

  async waitForExit(limitMs = 10_000): Promise<number | null> {
    return Promise.race([
      this.exited,
      new Promise<number | null>((_, reject) => setTimeout(() => reject(new Error("velto did not exit")), limitMs)),
    ]);
  }

  logText(): string {
    const logs = join(this.dataHome, "velto-ai", "logs");
    if (!existsSync(logs)) return "";
    return readdirSync(logs)
      .map((f) => readFileSync(join(logs, f), "utf8"))
      .join("\n");
  }

  async stop(): Promise<void> {
    if (this.exitCode === undefined && this.child.pid) {
      try {
        process.kill(-this.child.pid, "SIGTERM");
      } catch {
        // already gone
      }
      try {
        await this.waitForExit(5_000);
      } catch {
        try {
          process.kill(-this.child.pid, "SIGKILL");
        } catch {
          // already gone
        }
      }
    }
    rmSync(this.root, { recursive: true, force: true });
  }
}

// The interface's one-time session keys, pre-set so no detection probes run.
const SESSION_KEYS_SCRIPT = `
  try {
    sessionStorage.setItem("kh-backend-detection-done", "1");
    sessionStorage.setItem("kh-model-health-scan-done", "1");
  } catch (e) {}
`;

// A second, fresh browser profile (no storage carried over) with the same
// one-time session keys as the page fixture's; the caller closes it.
export async function freshProfile(browser: Browser): Promise<{ context: BrowserContext; page: Page }> {
  const context = await browser.newContext();
  await context.addInitScript(SESSION_KEYS_SCRIPT);
  return { context, page: await context.newPage() };
}

export async function invoke(page: Page, name: string, args: Record<string, unknown> = {}): Promise<unknown> {
  return page.evaluate(
    ([n, a]) => (window as unknown as { __VELTO_SHELL__: { invoke(n: string, a: unknown): Promise<unknown> } }).__VELTO_SHELL__.invoke(n, a),
    [name, args] as const,
  );
}

async function attachOnFailure(host: VeltoHost, info: TestInfo): Promise<void> {
  if (info.status === info.expectedStatus) return;
  await info.attach("velto stdout", { body: host.stdout, contentType: "text/plain" });
  await info.attach("velto stderr", { body: host.stderr, contentType: "text/plain" });
  await info.attach("velto log", { body: host.logText(), contentType: "text/plain" });
}

// The test-only harness bundle (e2e/harness/entry.ts), built once per worker.
async function buildHarness(): Promise<string> {
  const { build } = await import("vite");
  const here = dirname(fileURLToPath(import.meta.url));
  const output = await build({
    configFile: join(here, "vite.e2e.config.ts"),
    build: {
      write: false,
      minify: false,
      lib: { entry: join(here, "harness", "entry.ts"), formats: ["iife"], name: "veltoE2EHarness" },
    },
  });
  const outputs = (Array.isArray(output) ? output : [output]) as { output: { type: string; code?: string }[] }[];
  const chunk = outputs[0].output.find((item) => item.type === "chunk");
  if (!chunk?.code) throw new Error("the harness bundle is empty");
  return chunk.code;
}

// Puts the harness on the current page (its CSP is bypassed for the tests
// that use it) and waits until the persisted settings have hydrated.
// A page init script: onboarding done and one OpenAI-compatible server at
// `baseUrl` as the only enabled backend (written once per profile).
export function openaiServerSetupScript(baseUrl: string, entry: { entryId: string; name: string }): string {
  const providers = {
    state: {
      hideBackendSelector: false,
      engineOptedOut: true,
      openaiEntries: [{ id: "openai", entryId: entry.entryId, name: entry.name, baseUrl, apiKey: "", isLocal: true, enabled: true }],
    },
    version: 2,
  };
  return `
    try {
      if (!localStorage.getItem("chat-settings")) {
        localStorage.setItem("chat-settings", JSON.stringify({ state: { settings: { onboardingDone: true } }, version: 23 }));
        localStorage.setItem("kh-providers", ${JSON.stringify(JSON.stringify(providers))});
      }
    } catch (e) {}
  `;
}

export async function loadHarness(page: Page, code: string): Promise<void> {
  const errors: string[] = [];
  const onError = (error: Error) => errors.push(error.message);
  page.on("pageerror", onError);
  await page.addScriptTag({ content: code });
  page.off("pageerror", onError);
  if (errors.length) throw new Error(`the harness failed to load: ${errors.join("; ")}`);
  await page.waitForFunction(() => (window as any).__veltoE2E?.useSettingsStore.persist.hasHydrated() === true);
}

interface Fixtures {
  velto: VeltoHost;
  browser: Browser;
  page: Page;
}

// The component pages (e2e/components/), built once per worker into a
// temporary folder and served by Vite's preview server on loopback.
async function serveComponents(use: (origin: string) => Promise<void>): Promise<void> {
  const { build, preview } = await import("vite");
  const here = dirname(fileURLToPath(import.meta.url));
  const configFile = join(here, "vite.e2e.config.ts");
  const outDir = mkdtempSync(join(tmpdir(), "velto-components-"));
  try {
    await build({ configFile, build: { outDir, emptyOutDir: true, minify: false } });
    const server = await preview({ configFile, build: { outDir }, preview: { host: "127.0.0.1", port: 0 } });
    const address = server.httpServer.address() as { port: number };
    try {
      await use(`http://127.0.0.1:${address.port}`);
    } finally {
      await server.close();
    }
  } finally {
    rmSync(outDir, { recursive: true, force: true });
  }
}

export const test = base.extend<Fixtures, { sharedBrowser: Browser; harnessCode: string; components: string }>({
  // Bundling is slow on a loaded machine; it gets its own time limit.
  harnessCode: [async ({}, use) => use(await buildHarness()), { scope: "worker", timeout: 180_000 }],
  components: [async ({}, use) => serveComponents(use), { scope: "worker", timeout: 180_000 }],
  sharedBrowser: [
    async ({}, use) => {
      const browser = await chromium.launch({ executablePath: CHROMIUM, args: CHROMIUM_ARGS, headless: true });
      await use(browser);
      await browser.close();
    },
    { scope: "worker" },
  ],
  browser: async ({ sharedBrowser }, use) => use(sharedBrowser),
  velto: async ({}, use, info) => {
    const host = new VeltoHost();
    try {
      await use(host);
    } finally {
      await attachOnFailure(host, info);
      await host.stop();
    }
  },
  page: async ({ sharedBrowser, bypassCSP }, use) => {
    // A fresh context is a fresh profile: no cookies or storage carried over.
    const context = await sharedBrowser.newContext({ bypassCSP });
    await context.addInitScript(SESSION_KEYS_SCRIPT);
    const page = await context.newPage();
    await use(page);
    await context.close();
  },
});

export { expect } from "@playwright/test";
