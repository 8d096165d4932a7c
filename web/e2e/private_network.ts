// A private network namespace for browser tests that need fixed loopback
// ports (the presets' 11434, 1234 …): a holder process keeps the namespace
// alive, and every program of the test (stand-ins, velto, chromium) enters it
// with nsenter. Needs root; `available()` says whether it can run here.
import { spawn, spawnSync, type ChildProcess } from "node:child_process";
import { chmodSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";

const STANDINS = resolve(dirname(fileURLToPath(import.meta.url)), "..", "..", "tests", "standins");
const CHROMIUM = process.env.CHROMIUM ?? "/usr/bin/chromium";

function waitForLine(child: ChildProcess, pattern: RegExp, limitMs: number): Promise<RegExpMatchArray> {
  return new Promise((resolveLine, reject) => {
    let text = "";
    const timer = setTimeout(() => reject(new Error(`no line matching ${pattern} within ${limitMs} ms: ${text}`)), limitMs);
    child.stdout!.on("data", (data) => {
      text += data.toString();
      const match = text.match(pattern);
      if (match) {
        clearTimeout(timer);
        resolveLine(match);
      }
    });
    child.on("exit", (code) => {
      clearTimeout(timer);
      reject(new Error(`exited (${code}) before printing ${pattern}: ${text}`));
    });
  });
}

export class PrivateNetwork {
  private holder!: ChildProcess;
  private pid = 0;
  private ownMounts = false;
  private readonly children: ChildProcess[] = [];
  private readonly dir = mkdtempSync(join(tmpdir(), "velto-netns-"));

  static available(): boolean {
    if (process.getuid?.() !== 0) return false;
    return spawnSync("unshare", ["--net", "true"]).status === 0;
  }

  // `addresses` (e.g. a documentation address, 203.0.113.x) are added to the
  // namespace's loopback device, for stand-ins that must not be on 127.0.0.0/8.
  // `hosts` names them: a private mount namespace sees an /etc/hosts of these
  // lines only, so a public host name (the model hub's) reaches a stand-in.
  async start(addresses: string[] = [], hosts: { address: string; name: string }[] = []): Promise<void> {
    const add = addresses.map((address) => `ip addr add ${address}/32 dev lo && `).join("");
    const flags = ["--net", "--fork", "--kill-child"];
    let mountHosts = "";
    if (hosts.length > 0) {
      const file = join(this.dir, "hosts");
      writeFileSync(file, ["127.0.0.1 localhost", ...hosts.map((h) => `${h.address} ${h.name}`)].join("\n") + "\n");
      flags.push("--mount");
      mountHosts = `mount --bind '${file}' /etc/hosts && `;
      this.ownMounts = true;
    }
    this.holder = spawn("unshare", [...flags, "sh", "-c", `ip link set lo up && ${add}${mountHosts}echo "ready $$" && exec sleep 3600`], {
      stdio: ["ignore", "pipe", "pipe"],
    });
    this.pid = Number((await waitForLine(this.holder, /ready (\d+)/, 10_000))[1]);
  }

  // The command prefix that runs a program inside the namespace.
  get enter(): string[] {
    const mounts = this.ownMounts ? [`--mount=/proc/${this.pid}/ns/mnt`] : [];
    return ["nsenter", `--net=/proc/${this.pid}/ns/net`, ...mounts, "--"];
  }

  // A chromium executable that starts inside the namespace.
  chromiumPath(): string {
    const path = join(this.dir, "chromium");
    writeFileSync(path, `#!/bin/sh\nexec ${this.enter.join(" ")} ${CHROMIUM} "$@"\n`);
    chmodSync(path, 0o755);
    return path;
  }

  // Starts tests/standins/<script> on a fixed loopback port inside the namespace.
  async standin(script: string, port: number, args: string[] = []): Promise<void> {
    const child = spawn(this.enter[0], [...this.enter.slice(1), "/usr/bin/python3", join(STANDINS, script), "--port", String(port), ...args], {
      env: { ...process.env, PYTHONUNBUFFERED: "1" },
      stdio: ["ignore", "pipe", "pipe"],
    });
    this.children.push(child);
    await waitForLine(child, /listening on/, 15_000);
  }

  async stop(): Promise<void> {
    for (const child of this.children) {
      if (child.exitCode === null) child.kill("SIGTERM");
    }
    // unshare ignores SIGTERM while it waits for its child, so the namespace's
    // own process is ended instead, and unshare leaves with it.
    if (this.pid > 0) {
      try {
        process.kill(this.pid, "SIGTERM");
      } catch {
        // already gone
      }
    }
    rmSync(this.dir, { recursive: true, force: true });
  }
}
