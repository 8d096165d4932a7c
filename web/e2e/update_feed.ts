// A signed update feed for the browser tests: a minisign key pair made for
// the test, and the feed stand-in (tests/standins/update_feed/server.py)
// serving a folder on an ephemeral loopback port.
import { spawn, spawnSync, type ChildProcess } from "node:child_process";
import { mkdirSync, mkdtempSync, readFileSync, renameSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";

const SOURCE_DIR = resolve(dirname(fileURLToPath(import.meta.url)), "..", "..");
const SERVER = join(SOURCE_DIR, "tests", "standins", "update_feed", "server.py");

export class UpdateFeed {
  readonly root = mkdtempSync(join(tmpdir(), "velto-feed-"));
  private readonly files = join(this.root, "files");
  private child: ChildProcess | null = null;
  base = "";

  // The address the updater settings name.
  get endpoint(): string {
    return `${this.base}/download/latest.json`;
  }

  get pubkey(): string {
    return readFileSync(join(this.root, "k.pub")).toString("base64");
  }

  async start(options: { slow?: boolean } = {}): Promise<void> {
    mkdirSync(join(this.files, "download"), { recursive: true });
    const keys = spawnSync("minisign", ["-G", "-W", "-p", join(this.root, "k.pub"), "-s", join(this.root, "k.key")]);
    if (keys.status !== 0) throw new Error(`minisign -G failed: ${keys.stderr}`);
    const child = spawn("/usr/bin/python3", [SERVER, "--root", this.files, ...(options.slow ? ["--slow"] : [])], {
      stdio: ["ignore", "pipe", "inherit"],
    });
    this.child = child;
    const port = await new Promise<number>((resolvePort, reject) => {
      let out = "";
      child.stdout!.on("data", (d) => {
        out += d.toString();
        const match = /listening on (\d+)/.exec(out);
        if (match) resolvePort(Number(match[1]));
      });
      child.once("exit", (code) => reject(new Error(`the feed stand-in exited (${code})`)));
    });
    this.base = `http://127.0.0.1:${port}`;
  }

  // Signs `image` and offers it as `version` with `notes`.
  publish(version: string, image: string | Buffer, notes = ""): void {
    const file = join(this.files, "Velto.AI.AppImage");
    writeFileSync(file, image);
    const sign = spawnSync("minisign", ["-S", "-s", join(this.root, "k.key"), "-m", file]);
    if (sign.status !== 0) throw new Error(`minisign -S failed: ${sign.stderr}`);
    const manifest = {
      version,
      notes,
      pub_date: "2026-12-01T10:00:00Z",
      platforms: {
        "linux-x86_64-appimage": {
          url: `${this.base}/Velto.AI.AppImage`,
          signature: readFileSync(`${file}.minisig`).toString("base64"),
        },
      },
    };
    this.put("download/latest.json", JSON.stringify(manifest));
  }

  put(name: string, bytes: string | Buffer): void {
    const target = join(this.files, name);
    writeFileSync(`${target}.tmp`, bytes);
    renameSync(`${target}.tmp`, target);
  }

  stop(): void {
    this.child?.kill("SIGKILL");
    rmSync(this.root, { recursive: true, force: true });
  }
}
