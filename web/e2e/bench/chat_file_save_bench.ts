// Benchmark (not a test): `npm run bench:stream -- chat_file_save_bench`.
// A 64 MiB file made in the page is saved through the real host's save
// dialog (scripted), the way a chat file card saves: the bytes cross the
// bridge as a list of numbers. Printed once: the peak memory of the page's
// Chromium processes and of the backend during the save, against the file's
// size. There is no target; the figure is read, not judged.
import type { Browser } from "@playwright/test";
import { execFileSync } from "node:child_process";
import { readFileSync, statSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { expect, loadHarness, test } from "../fixtures";

test.use({ bypassCSP: true });

const FILE_BYTES = 64 * 1024 * 1024;
const MiB = 1024 * 1024;

interface Memory {
  rss: number;
  peak: number;
}

// Resident and peak resident size of a process, in bytes.
function memoryOf(pid: number): Memory {
  const status = readFileSync(`/proc/${pid}/status`, "utf8");
  const kib = (field: string) => Number(new RegExp(`^${field}:\\s+(\\d+) kB`, "m").exec(status)?.[1] ?? 0) * 1024;
  return { rss: kib("VmRSS"), peak: kib("VmHWM") };
}

// The host's own process: the one named "velto" in the launcher's process group.
function backendPid(group: number): number {
  const rows = execFileSync("ps", ["-o", "pid=,comm=", "-g", String(group)], { encoding: "utf8" }).trim().split("\n");
  const row = rows.map((line) => line.trim().split(/\s+/)).find(([, comm]) => comm === "velto");
  if (!row) throw new Error(`no velto process in group ${group}: ${rows.join("; ")}`);
  return Number(row[0]);
}

// Chromium's processes by kind (browser, renderer, utility, gpu-process).
async function chromiumPids(browser: Browser): Promise<{ type: string; id: number }[]> {
  const session = await browser.newBrowserCDPSession();
  const info = (await session.send("SystemInfo.getProcessInfo")) as { processInfo: { type: string; id: number }[] };
  await session.detach();
  return info.processInfo;
}

const mib = (bytes: number) => (bytes / MiB).toFixed(1);

test("a 64 MiB file through the save dialog: peak memory of the page and the backend against the file's size", async ({ velto, page, harnessCode, browser }) => {
  const target = join(velto.root, "big.bin");
  const answers = join(velto.root, "answers.jsonl");
  writeFileSync(answers, `${JSON.stringify(target)}\n`);
  await velto.start({ onboardingDone: true, env: { KH_DIALOG_ANSWERS: answers } });
  await page.goto(velto.address);
  await expect(page.locator("#kh-app")).toBeVisible();
  await loadHarness(page, harnessCode);

  // The file is made before the figures are taken; the save is what is measured.
  await page.evaluate((size) => {
    const bytes = new Uint8Array(size);
    for (let offset = 0; offset < size; offset += 65536) crypto.getRandomValues(bytes.subarray(offset, offset + 65536));
    (window as any).__bigFile = bytes;
  }, FILE_BYTES);

  const backend = backendPid(velto.child.pid!);
  const processes = (await chromiumPids(browser)).filter((entry) => entry.type !== "gpu-process");
  const before = new Map(processes.map((entry) => [entry.id, memoryOf(entry.id)]));
  const backendBefore = memoryOf(backend);

  const started = Date.now();
  // The figures are printed also when the save fails, with the failure.
  const saved = await page
    .evaluate(() => (window as any).__veltoE2E.saveBytesAs((window as any).__bigFile, "big.bin", "bin"))
    .catch((error: unknown) => (error instanceof Error ? error.message : String(error)));
  const seconds = (Date.now() - started) / 1000;

  const lines: string[] = [];
  let pageExtra = 0;
  for (const entry of processes) {
    const after = memoryOf(entry.id);
    const extra = Math.max(0, after.peak - before.get(entry.id)!.rss);
    pageExtra += extra;
    lines.push(`  chromium ${entry.type} ${entry.id}: resident ${mib(before.get(entry.id)!.rss)} MiB before, peak ${mib(after.peak)} MiB, +${mib(extra)} MiB`);
  }
  const backendAfter = memoryOf(backend);
  const backendExtra = Math.max(0, backendAfter.peak - backendBefore.rss);
  lines.push(`  backend velto ${backend}: resident ${mib(backendBefore.rss)} MiB before, peak ${mib(backendAfter.peak)} MiB, +${mib(backendExtra)} MiB`);
  console.log(
    [
      saved === true ? `Saved ${mib(FILE_BYTES)} MiB through save_binary_file_dialog in ${seconds.toFixed(1)} s.` : `The save failed after ${seconds.toFixed(1)} s: ${String(saved)}`,
      ...lines,
      `Peak growth over the file's size: page ${(pageExtra / FILE_BYTES).toFixed(1)}×, backend ${(backendExtra / FILE_BYTES).toFixed(1)}×, together ${((pageExtra + backendExtra) / FILE_BYTES).toFixed(1)}×.`,
    ].join("\n"),
  );
  expect(saved).toBe(true);
  expect(statSync(target).size).toBe(FILE_BYTES);
});
