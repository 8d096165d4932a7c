// Starts a real `velto --browser` (through tests/support/launch_browser_host.sh,
// with its private folders and fixture "config.json") and installs in the test
// environment the shell globals the host gives a page: its own shell script,
// fetched from the host and run against this window, talking to the host over
// its bridge WebSocket with the per-launch secret as its subprotocol.
// Test-only: nothing under src/ outside *.test.ts files imports this module.
import { spawn, type ChildProcess } from "node:child_process";
import { existsSync, mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { SECRET_STORAGE_KEY } from "../bridge/browser_secret";
import { PageWebSocket } from "./page_websocket";
import { REPO_ROOT } from "./standin";

export const VELTO_BINARY = process.env.VELTO_BINARY ?? join(REPO_ROOT, "build", "release-asserts", "velto");
const LAUNCHER = join(REPO_ROOT, "tests", "support", "launch_browser_host.sh");

export interface BrowserHost {
  origin: string;
  secret: string;
  root: string;
  stop(): Promise<void>;
}

export function browserHostAvailable(): boolean {
  return existsSync(VELTO_BINARY);
}

export interface BrowserHostOptions {
  /** How long to wait for the host's address (default 20 s). */
  limitMs?: number;
  /** Laid over this process's environment for the host (the launcher still sets HOME and XDG_*). */
  env?: Record<string, string>;
}

export async function startBrowserHost(options: BrowserHostOptions = {}): Promise<BrowserHost> {
  const limitMs = options.limitMs ?? 20_000;
  const root = mkdtempSync(join(tmpdir(), "velto-shell-"));
  const child: ChildProcess = spawn(LAUNCHER, [VELTO_BINARY, root], {
    stdio: ["ignore", "pipe", "pipe"],
    detached: true,
    env: { ...process.env, ...options.env },
  });
  let stdout = "";
  let stderr = "";
  child.stderr!.on("data", (d) => (stderr = (stderr + d.toString()).slice(-4000)));
  const exited = new Promise<void>((done) => child.once("exit", () => done()));
  const address = await new Promise<RegExpMatchArray>((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error(`velto --browser printed no address; stderr: ${stderr}`)), limitMs);
    child.stdout!.on("data", (d) => {
      stdout += d.toString();
      const match = /Velto AI browser host: (http:\/\/127\.0\.0\.1:\d+)\/#secret=([0-9a-f]{64})/.exec(stdout);
      if (match) {
        clearTimeout(timer);
        resolve(match);
      }
    });
    child.once("exit", (code) => {
      clearTimeout(timer);
      reject(new Error(`velto --browser exited (${code}); stderr: ${stderr}`));
    });
  });
  return {
    origin: address[1],
    secret: address[2],
    root,
    async stop() {
      if (child.exitCode === null && child.signalCode === null) process.kill(-child.pid!, "SIGTERM");
      await exited;
      rmSync(root, { recursive: true, force: true });
    },
  };
}

/**
 * Runs the host's shell script in this window, so `window.__VELTO_SHELL__`
 * invokes commands on the real host. The globals cannot be removed again:
 * use it in a test file of its own.
 */
export async function installHostShell(host: BrowserHost, label = "main"): Promise<void> {
  const response = await fetch(`${host.origin}/__velto/shell.js?window=${label}`);
  if (!response.ok) throw new Error(`the browser host answered ${response.status} for its shell script`);
  const source = await response.text();
  const url = new URL(host.origin);
  // Where the page's shell finds the secret once the address has been opened.
  sessionStorage.setItem(SECRET_STORAGE_KEY, host.secret);
  // The page's WebSocket, sending what a browser on the host's page would.
  const Socket = class extends PageWebSocket {
    constructor(address: string, protocols: string[] = []) {
      const headers: Record<string, string> = { Origin: host.origin };
      if (protocols.length) headers["Sec-WebSocket-Protocol"] = protocols.join(", ");
      super(address, headers);
    }
  };
  const location = { protocol: url.protocol, host: url.host };
  new Function("window", "document", "location", "WebSocket", source)(window, document, location, Socket);
}
