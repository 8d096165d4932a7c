// Benchmark (not a test): `npm run bench:stream -- mask_editor_bench`.
// The mask editor on a 4096 × 4096 source: after 21 strokes (20 undo steps
// kept), the memory the browser's process tree holds above what it held just
// after the editor opened, in the same run. Whole RGBA snapshots would hold
// 20 × 4 × width × height bytes (about 1.3 GB); the target is below a
// quarter of that. Memory is the proportional set size summed from /proc,
// read after a garbage collection so that only what is kept is counted. The
// figure after the first stroke is printed too: most of what is kept is the
// canvas's own backing and its copy for the screen, which exist from the
// first drawing on; the history adds the rest.
import type { Browser, Page } from "@playwright/test";
import { readdirSync, readFileSync } from "node:fs";
import { expect, test } from "../fixtures";

const SIDE = 4096;
const STROKES = 21;
const MiB = 1024 * 1024;
const LIMIT = (20 * 4 * SIDE * SIDE) / 4;

function pssOf(pid: number): number {
  try {
    const rollup = readFileSync(`/proc/${pid}/smaps_rollup`, "utf8");
    return Number(/^Pss:\s+(\d+) kB/m.exec(rollup)?.[1] ?? 0) * 1024;
  } catch {
    return 0; // the process ended meanwhile
  }
}

function parentOf(pid: number): number {
  try {
    const stat = readFileSync(`/proc/${pid}/stat`, "utf8");
    // The command name may hold blanks; the fields after its closing bracket are fixed.
    return Number(stat.slice(stat.lastIndexOf(")") + 2).split(" ")[1]);
  } catch {
    return -1;
  }
}

// The browser process and every process below it.
function processTree(root: number): number[] {
  const all = readdirSync("/proc").filter((name) => /^\d+$/.test(name)).map(Number);
  const children = new Map<number, number[]>();
  for (const pid of all) {
    const parent = parentOf(pid);
    children.set(parent, [...(children.get(parent) ?? []), pid]);
  }
  const tree: number[] = [];
  const queue = [root];
  while (queue.length) {
    const pid = queue.shift()!;
    tree.push(pid);
    queue.push(...(children.get(pid) ?? []));
  }
  return tree;
}

async function browserPid(browser: Browser): Promise<number> {
  const session = await browser.newBrowserCDPSession();
  const info = (await session.send("SystemInfo.getProcessInfo")) as { processInfo: { type: string; id: number }[] };
  await session.detach();
  const entry = info.processInfo.find((p) => p.type === "browser");
  if (!entry) throw new Error("Chromium named no browser process.");
  return entry.id;
}

// Collects garbage in the page, lets the renderer settle, then sums the tree.
async function treeMemory(page: Page, root: number): Promise<number> {
  const session = await page.context().newCDPSession(page);
  for (let i = 0; i < 3; i++) await session.send("HeapProfiler.collectGarbage");
  await session.detach();
  await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve))));
  await page.waitForTimeout(1000);
  return processTree(root).reduce((sum, pid) => sum + pssOf(pid), 0);
}

test("21 strokes on a 4096 × 4096 mask: memory kept above the open editor", async ({ page, components, browser }) => {
  test.setTimeout(10 * 60_000);
  await page.setViewportSize({ width: 1280, height: 900 });
  await page.goto(`${components}/?case=maskEditor&w=${SIDE}&h=${SIDE}`);
  await page.locator("#open-mask").click();
  await expect(page.getByRole("dialog", { name: "Mask editor" })).toBeVisible();
  const root = await browserPid(browser);
  const opened = await treeMemory(page, root);

  const box = (await page.getByTestId("mask-canvas").boundingBox())!;
  const undo = page.getByRole("button", { name: "Undo (Ctrl+Z)" });
  let afterFirst = 0;
  for (let i = 0; i < STROKES; i++) {
    if (i === 1) afterFirst = await treeMemory(page, root);
    const x = box.x + ((i + 1) * box.width) / (STROKES + 2);
    await page.mouse.move(x, box.y + box.height * 0.1);
    await page.mouse.down();
    await page.mouse.move(x + box.width * 0.05, box.y + box.height * 0.9, { steps: 12 });
    await page.mouse.up();
  }
  await expect(undo).toBeEnabled();
  const after = await treeMemory(page, root);

  const kept = after - opened;
  console.log(
    `mask editor ${SIDE}×${SIDE}, ${STROKES} strokes: opened ${(opened / MiB).toFixed(1)} MiB, after ${(after / MiB).toFixed(1)} MiB, ` +
      `kept ${(kept / MiB).toFixed(1)} MiB (after the first stroke ${((afterFirst - opened) / MiB).toFixed(1)} MiB: the drawn canvas itself); target below ${(LIMIT / MiB).toFixed(1)} MiB (whole RGBA snapshots: ${((4 * LIMIT) / MiB).toFixed(1)} MiB)`,
  );
  expect(kept).toBeLessThan(LIMIT);

  // The history is really there: twenty steps back, not one more.
  let undone = 0;
  while ((await undo.isEnabled()) && undone < 25) {
    await undo.click();
    undone++;
  }
  expect(undone).toBe(20);
});
