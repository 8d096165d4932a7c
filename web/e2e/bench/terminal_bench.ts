// Benchmark (not a test): `npm run bench:stream`. 16 MiB of output from a
// pseudo-terminal session of the real `velto --browser`, received as
// "pty-data" events and written into the terminal emulator, against the same
// events only received and decoded, in the same page. Rounds alternate; the
// medians and their ratio are printed and judged against the target of at
// most three times the baseline. BENCH_ROUNDS sets the rounds (default 3).
import { expect, loadHarness, test } from "../fixtures";

test.use({ bypassCSP: true });

const TARGET_RATIO = 3;
const ROUNDS = Math.max(1, Number(process.env.BENCH_ROUNDS ?? 3) || 3);
const OUTPUT_BYTES = 16 * 1024 * 1024;

// One session: from the command to its exit; with `emulate` every piece goes
// into an emulator and the round ends when the emulator has parsed it all.
async function round(page: import("@playwright/test").Page, id: string, emulate: boolean): Promise<number> {
  return page.evaluate(
    async ({ id, emulate, bytes }) => {
      const shell = (window as any).__VELTO_SHELL__;
      const h = (window as any).__veltoE2E;
      const box = document.createElement("div");
      box.style.cssText = "width:900px;height:500px";
      document.body.appendChild(box);
      const term = emulate ? h.openTerminal(box) : null;
      let received = 0;
      let start = 0;
      const done = new Promise<number>((resolve) => {
        const stops: (() => void)[] = [];
        const finish = () => {
          for (const stop of stops) stop();
          const end = () => resolve(performance.now() - start);
          if (term) term.write("", end);
          else end();
        };
        void Promise.all([
          shell.listen("pty-data", (e: any) => {
            if (e.payload?.id !== id) return;
            const binary = atob(e.payload.data);
            const piece = new Uint8Array(binary.length);
            for (let i = 0; i < binary.length; i++) piece[i] = binary.charCodeAt(i);
            received += piece.length;
            if (term) term.write(piece);
          }),
          shell.listen("pty-exit", (e: any) => {
            if (e.payload?.id === id) finish();
          }),
        ]).then((s) => stops.push(...s));
      });
      await shell.invoke("pty_open", { id, cwd: null, cols: 120, rows: 40, shell: null });
      start = performance.now();
      await shell.invoke("pty_write", { id, data: `head -c ${bytes} /dev/zero | tr '\\0' 'x' | fold -w 119; exit\n` });
      const ms = await done;
      await shell.invoke("pty_close", { id });
      term?.dispose();
      box.remove();
      if (received < bytes) throw new Error(`only ${received} bytes arrived`);
      return ms;
    },
    { id, emulate, bytes: OUTPUT_BYTES },
  );
}

const median = (values: number[]) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];

test("16 MiB of terminal output through the emulator against receiving it alone", async ({ velto, page, harnessCode }) => {
  await velto.start({ onboardingDone: true });
  await page.goto(velto.address);
  await expect(page.locator("#kh-app")).toBeVisible();
  await loadHarness(page, harnessCode);
  await round(page, "bench-warm-a", false);
  await round(page, "bench-warm-b", true);
  const alone: number[] = [];
  const emulated: number[] = [];
  for (let i = 0; i < ROUNDS; i++) {
    alone.push(await round(page, `bench-alone-${i}`, false));
    emulated.push(await round(page, `bench-emulated-${i}`, true));
  }
  const ratio = median(emulated) / median(alone);
  console.log(
    `terminal output, 16 MiB: received alone ${median(alone).toFixed(0)} ms, into the emulator ${median(emulated).toFixed(0)} ms, ratio ${ratio.toFixed(2)} (target at most ${TARGET_RATIO})`,
  );
  expect(ratio).toBeLessThanOrEqual(TARGET_RATIO);
});
