// Starts one of the Python stand-in servers under tests/standins/ as a child
// process for a Vitest case and waits for its "listening on …" line.
// Test-only: nothing under src/ outside *.test.ts files imports this module.
import { spawn, type ChildProcess } from "node:child_process";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";

export const REPO_ROOT = resolve(dirname(fileURLToPath(import.meta.url)), "..", "..", "..");
export const STANDINS_DIR = join(REPO_ROOT, "tests", "standins");

export interface Standin {
  /** Loopback port the stand-in listens on. */
  port: number;
  /** "http://127.0.0.1:<port>". */
  url: string;
  /** Every line the stand-in printed on standard output so far. */
  lines: string[];
  /** Resolves with the first printed line that matches, or rejects after timeoutMs. */
  waitForLine(match: RegExp | string, timeoutMs?: number): Promise<string>;
  /** Ends the stand-in and waits for it to exit. */
  stop(): Promise<void>;
  child: ChildProcess;
}

export interface StandinOptions {
  args?: string[];
  env?: Record<string, string>;
  /** How long to wait for "listening on …" (default 15 s: machines are busy). */
  startTimeoutMs?: number;
}

/** Runs tests/standins/<script> (e.g. "openai/server.py") with /usr/bin/python3. */
export async function startStandin(script: string, options: StandinOptions = {}): Promise<Standin> {
  const child = spawn("/usr/bin/python3", [join(STANDINS_DIR, script), ...(options.args ?? [])], {
    env: { ...process.env, PYTHONUNBUFFERED: "1", ...options.env },
    stdio: ["ignore", "pipe", "pipe"],
  });
  const lines: string[] = [];
  const waiters: Array<{ match: RegExp | string; resolve: (line: string) => void }> = [];
  let stderr = "";
  let pending = "";
  const matches = (line: string, match: RegExp | string) =>
    typeof match === "string" ? line.includes(match) : match.test(line);
  child.stdout!.setEncoding("utf8");
  child.stdout!.on("data", (chunk: string) => {
    pending += chunk;
    let cut: number;
    while ((cut = pending.indexOf("\n")) >= 0) {
      const line = pending.slice(0, cut).replace(/\r$/, "");
      pending = pending.slice(cut + 1);
      lines.push(line);
      for (let i = waiters.length - 1; i >= 0; i--) {
        if (matches(line, waiters[i].match)) waiters.splice(i, 1)[0].resolve(line);
      }
    }
  });
  child.stderr!.setEncoding("utf8");
  child.stderr!.on("data", (chunk: string) => {
    stderr = (stderr + chunk).slice(-4000);
  });
  const exited = new Promise<void>((done) => child.once("exit", () => done()));

  const waitForLine = (match: RegExp | string, timeoutMs = 15_000) =>
    new Promise<string>((resolveLine, reject) => {
      const seen = lines.find((line) => matches(line, match));
      if (seen !== undefined) return resolveLine(seen);
      const timer = setTimeout(() => reject(new Error(`stand-in ${script} printed no line matching ${match}; stderr: ${stderr}`)), timeoutMs);
      const onExit = () => reject(new Error(`stand-in ${script} exited early; stderr: ${stderr}`));
      child.once("exit", onExit);
      waiters.push({
        match,
        resolve: (line) => {
          clearTimeout(timer);
          child.off("exit", onExit);
          resolveLine(line);
        },
      });
    });

  const listening = await waitForLine(/listening on /, options.startTimeoutMs ?? 15_000);
  const port = Number(/(\d+)\s*$/.exec(listening)?.[1]);
  if (!Number.isInteger(port) || port <= 0) throw new Error(`stand-in ${script} announced no port: ${listening}`);
  return {
    port,
    url: `http://127.0.0.1:${port}`,
    lines,
    waitForLine,
    child,
    async stop() {
      if (child.exitCode === null && child.signalCode === null) child.kill("SIGTERM");
      await exited;
    },
  };
}
