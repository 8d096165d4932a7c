// A private X desktop for browser tests of computer control: Xvfb with
// openbox, a session bus and the accessibility bridge, started by
// tests/computer_display/desktop_session.sh. The host and the X programs a
// test opens get its environment; headless Chromium stays off it.
import { spawn, spawnSync, type ChildProcess } from "node:child_process";
import { existsSync, mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";

const SOURCE_DIR = resolve(dirname(fileURLToPath(import.meta.url)), "..", "..");
const SESSION_SCRIPT = join(SOURCE_DIR, "tests", "computer_display", "desktop_session.sh");
const START_LIMIT_MS = 20_000;

const NEEDED = ["/usr/bin/xvfb-run", "/usr/bin/Xvfb", "/usr/bin/openbox", "/usr/bin/dbus-run-session", "/usr/bin/zenity", "/usr/bin/wmctrl"];

export class PrivateDesktop {
  private session: ChildProcess | null = null;
  private readonly programs: ChildProcess[] = [];
  env: Record<string, string> = {};

  static available(): boolean {
    return NEEDED.every(existsSync);
  }

  // Its own runtime folder: without one, the accessibility bus of every
  // desktop on the machine would share one socket under the home folder.
  private readonly runtimeDir = mkdtempSync(join(tmpdir(), "velto-desktop-run-"));

  async start(): Promise<void> {
    this.env.XDG_RUNTIME_DIR = this.runtimeDir;
    const child = spawn(SESSION_SCRIPT, [], { detached: true, env: { ...process.env, XDG_RUNTIME_DIR: this.runtimeDir }, stdio: ["pipe", "pipe", "pipe"] });
    this.session = child;
    let output = "";
    let errors = "";
    child.stderr!.on("data", (data) => (errors += data.toString()));
    await new Promise<void>((resolveStart, reject) => {
      const timer = setTimeout(() => reject(new Error(`the private desktop did not start: ${errors}`)), START_LIMIT_MS);
      child.on("exit", (code) => reject(new Error(`the private desktop ended (${code}): ${errors}`)));
      child.stdout!.on("data", (data) => {
        output += data.toString();
        if (!/^ready$/m.test(output)) return;
        clearTimeout(timer);
        resolveStart();
      });
    });
    for (const line of output.split("\n")) {
      const match = line.match(/^(DISPLAY|DBUS_SESSION_BUS_ADDRESS|XAUTHORITY)=(.*)$/);
      if (match && match[2]) this.env[match[1]] = match[2];
    }
  }

  /** Environment for a program on this desktop (the accessibility bridge on). */
  programEnv(): NodeJS.ProcessEnv {
    const env: NodeJS.ProcessEnv = { ...process.env, ...this.env };
    delete env.NO_AT_BRIDGE;
    delete env.WAYLAND_DISPLAY;
    return env;
  }

  /** Opens an X program on the desktop; its exit code is kept on the child. */
  open(command: string, args: string[]): ChildProcess {
    const child = spawn(command, args, { env: this.programEnv(), stdio: "ignore" });
    this.programs.push(child);
    return child;
  }

  /** The client window id (as the window manager lists it) of the window with this exact title, once it shows. */
  async windowTitled(title: string, limitMs = 20_000): Promise<number> {
    const deadline = Date.now() + limitMs;
    for (;;) {
      const listed = spawnSync("wmctrl", ["-l"], { env: this.programEnv() }).stdout?.toString() ?? "";
      for (const line of listed.split("\n")) {
        const match = line.match(/^(0x[0-9a-f]+)\s+\S+\s+\S+\s+(.*)$/);
        if (match && match[2] === title) return Number.parseInt(match[1], 16);
      }
      if (Date.now() > deadline) throw new Error(`no window titled ${JSON.stringify(title)}: ${listed}`);
      await new Promise((r) => setTimeout(r, 100));
    }
  }

  async stop(): Promise<void> {
    for (const program of this.programs) if (program.exitCode === null) program.kill("SIGTERM");
    const session = this.session;
    if (!session || session.exitCode !== null) return this.removeRuntimeDir();
    const ended = new Promise<void>((r) => session.on("exit", () => r()));
    session.stdin!.end();
    const timer = setTimeout(() => {
      try {
        process.kill(-session.pid!, "SIGKILL");
      } catch {
        // already gone
      }
    }, 5_000);
    await ended;
    clearTimeout(timer);
    this.removeRuntimeDir();
  }

  private removeRuntimeDir(): void {
    rmSync(this.runtimeDir, { recursive: true, force: true });
  }
}
