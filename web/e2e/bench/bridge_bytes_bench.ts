// Benchmark (not a test): `npx playwright test -c e2e/bench/playwright.bench.config.ts bridge_bytes_bench`.
// 256 MiB each way over the browser host's bridge in Chromium: the page saves
// a file it made through save_binary_file_dialog (upload: binary WebSocket
// pieces), and reads a loopback server's answer through
// proxy_localhost_stream (download: the page fetches the answer's transfer).
// Printed once per direction: the time, the throughput, and the peak memory
// of the backend and of the page's Chromium processes against the payload's
// size, and the page's own fetch of the same bytes from the loopback server
// to compare with. There is no target; the figures are read, not judged.
import type { Browser } from "@playwright/test";
import { execFileSync } from "node:child_process";
import { readFileSync, writeFileSync } from "node:fs";
import { createServer } from "node:http";
import { join } from "node:path";
import { expect, test } from "../fixtures";

const MiB = 1024 * 1024;
// BENCH_MIB sets the payload (default 256 MiB).
const SIZE = Number(process.env.BENCH_MIB ?? 256) * MiB;

// The page reads the loopback server straight, to compare against.
test.use({ bypassCSP: true });

interface Memory {
  rss: number;
  peak: number;
}

function memoryOf(pid: number): Memory {
  const status = readFileSync(`/proc/${pid}/status`, "utf8");
  const kib = (field: string) => Number(new RegExp(`^${field}:\\s+(\\d+) kB`, "m").exec(status)?.[1] ?? 0) * 1024;
  return { rss: kib("VmRSS"), peak: kib("VmHWM") };
}

// Starts every process's peak afresh (Linux: writing 5 to clear_refs).
function resetPeak(pid: number): void {
  try {
    writeFileSync(`/proc/${pid}/clear_refs`, "5");
  } catch {
    // not ours to reset: the figure then counts from the process's start
  }
}

function backendPid(group: number): number {
  const rows = execFileSync("ps", ["-o", "pid=,comm=", "-g", String(group)], { encoding: "utf8" }).trim().split("\n");
  const row = rows.map((line) => line.trim().split(/\s+/)).find(([, comm]) => comm === "velto");
  if (!row) throw new Error(`no velto process in group ${group}: ${rows.join("; ")}`);
  return Number(row[0]);
}

async function chromiumPids(browser: Browser): Promise<{ type: string; id: number }[]> {
  const session = await browser.newBrowserCDPSession();
  const info = (await session.send("SystemInfo.getProcessInfo")) as { processInfo: { type: string; id: number }[] };
  await session.detach();
  return info.processInfo.filter((entry) => entry.type !== "gpu-process");
}

const mib = (bytes: number) => (bytes / MiB).toFixed(0);

test("256 MiB each way over the browser host's bridge", async ({ velto, page, browser }) => {
  const target = join(velto.root, "big.bin");
  const answers = join(velto.root, "answers.jsonl");
  writeFileSync(answers, `${JSON.stringify(target)}\n`);
  await velto.start({ onboardingDone: true, env: { KH_DIALOG_ANSWERS: answers } });
  await page.goto(velto.address);
  await expect.poll(() => page.evaluate(() => "__VELTO_SHELL__" in window)).toBe(true);
  const backend = backendPid(velto.child.pid!);

  const body = Buffer.alloc(SIZE, 7);
  const server = createServer((_, res) => {
    res.setHeader("content-type", "application/octet-stream");
    res.setHeader("access-control-allow-origin", "*");
    res.end(body);
  });
  await new Promise<void>((ready) => server.listen(0, "127.0.0.1", () => ready()));
  const url = `http://127.0.0.1:${(server.address() as { port: number }).port}/big.bin`;

  const measure = async (name: string, run: () => Promise<unknown>) => {
    const processes = await chromiumPids(browser);
    for (const pid of [backend, ...processes.map((entry) => entry.id)]) resetPeak(pid);
    const before = new Map([backend, ...processes.map((entry) => entry.id)].map((pid) => [pid, memoryOf(pid)]));
    const started = Date.now();
    const outcome = await run();
    const seconds = (Date.now() - started) / 1000;
    let pageExtra = 0;
    for (const entry of processes) pageExtra += Math.max(0, memoryOf(entry.id).peak - before.get(entry.id)!.rss);
    const backendExtra = Math.max(0, memoryOf(backend).peak - before.get(backend)!.rss);
    console.log(
      `${name}: ${String(outcome)} in ${seconds.toFixed(2)} s, ${(SIZE / MiB / seconds).toFixed(0)} MiB/s; ` +
        `peak growth backend +${mib(backendExtra)} MiB (${(backendExtra / SIZE).toFixed(2)}×), ` +
        `page +${mib(pageExtra)} MiB (${(pageExtra / SIZE).toFixed(2)}×)`,
    );
  };

  // The payload is made before the figures are taken.
  await page.evaluate((size) => {
    (window as any).__big = new Uint8Array(size).fill(7);
  }, SIZE);
  await measure("upload (save_binary_file_dialog)", () =>
    page.evaluate(async () => {
      const shell = (window as any).__VELTO_SHELL__;
      const saved = await shell.invoke("save_binary_file_dialog", { bytes: (window as any).__big, defaultName: "big.bin" });
      (window as any).__big = null;
      return saved ? "saved" : "not saved";
    }),
  );
  await measure("reference: the page fetches the same bytes from the loopback server", () =>
    page.evaluate(async (address) => {
      const bytes = new Uint8Array(await (await fetch(address, { cache: "no-store" })).arrayBuffer());
      return `${bytes.byteLength} bytes`;
    }, url),
  );
  await measure("download (proxy_localhost_stream)", () =>
    page.evaluate(async (address) => {
      const shell = (window as any).__VELTO_SHELL__;
      const bytes: Uint8Array = await shell.invoke("proxy_localhost_stream", { url: address, method: "GET", body: null });
      return `${bytes.byteLength} bytes`;
    }, url),
  );
  server.close();
});
