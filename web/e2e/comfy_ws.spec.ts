// The page's ComfyUI progress socket in the real host: through the backend's
// WebSocket bridge to the ComfyUI stand-in, a connection the server drops,
// reconnects that back off while the server refuses, and a disconnect that
// stays disconnected.
import type { Page } from "@playwright/test";
import { startStandin, type Standin } from "../src/testing/standin";
import { expect, invoke, loadHarness, test } from "./fixtures";

// The test harness is injected as an inline script.
test.use({ bypassCSP: true });

async function post(comfy: Standin, path: string, body: unknown): Promise<unknown> {
  const response = await fetch(`${comfy.url}${path}`, { method: "POST", body: JSON.stringify(body) });
  return response.json();
}

async function openSockets(comfy: Standin): Promise<number> {
  const response = await fetch(`${comfy.url}/__ws/open`);
  return ((await response.json()) as { open: number }).open;
}

async function sendProgress(comfy: Standin, value: number): Promise<void> {
  await post(comfy, "/__ws/send", { frames: [{ text: JSON.stringify({ type: "progress", data: { value, max: 9 } }) }] });
}

// The progress values the page's client has seen so far.
function seen(page: Page): Promise<number[]> {
  return page.evaluate(() => (window as any).__comfySeen.filter((m: any) => m.type === "progress").map((m: any) => m.data.value));
}

test("the page's ComfyUI socket reconnects after ComfyUI drops it, backs off while refused, and stays off after a disconnect", async ({ velto, page, harnessCode }) => {
  test.setTimeout(120_000);
  const comfy = await startStandin("comfyui/api_server.py");
  try {
    await velto.start({ onboardingDone: true });
    await page.goto(velto.address);
    await expect(page.locator("#kh-app")).toBeVisible({ timeout: 20_000 });
    await loadHarness(page, harnessCode);
    await invoke(page, "set_comfyui_port", { port: comfy.port });
    await page.evaluate(async () => {
      const h = (window as any).__veltoE2E;
      const client = new h.ComfyWebSocketClient({ clientId: "e2e-page" });
      (window as any).__comfy = client;
      (window as any).__comfySeen = [];
      client.on((message: unknown) => (window as any).__comfySeen.push(message));
      await client.connect();
    });
    await expect.poll(() => openSockets(comfy)).toBe(1);
    await sendProgress(comfy, 1);
    await expect.poll(() => seen(page)).toEqual([1]);

    // ComfyUI closes the socket: the client is told, waits its first delay and connects again.
    await post(comfy, "/__ws/close", {});
    await expect.poll(() => page.evaluate(() => (window as any).__comfy.connected), { timeout: 15_000 }).toBe(true);
    await expect.poll(() => openSockets(comfy), { timeout: 15_000 }).toBe(1);
    await sendProgress(comfy, 2);
    await expect.poll(() => seen(page)).toEqual([1, 2]);

    // While ComfyUI refuses upgrades, each failed attempt doubles the wait.
    await post(comfy, "/__ws/refuse", { refuse: true });
    await post(comfy, "/__ws/close", {});
    await expect.poll(() => page.evaluate(() => (window as any).__comfy.nextReconnectDelayMs), { timeout: 20_000 }).toBeGreaterThanOrEqual(4_000);
    expect(await page.evaluate(() => (window as any).__comfy.connected)).toBe(false);
    await post(comfy, "/__ws/refuse", { refuse: false });
    await expect.poll(() => page.evaluate(() => (window as any).__comfy.connected), { timeout: 30_000 }).toBe(true);
    expect(await page.evaluate(() => (window as any).__comfy.nextReconnectDelayMs)).toBe(1_000);
    await sendProgress(comfy, 3);
    await expect.poll(() => seen(page)).toEqual([1, 2, 3]);
    // A caller that marked before the third message still gets it replayed.
    const replayed = await page.evaluate(
      () =>
        new Promise<number[]>((resolve) => {
          const values: number[] = [];
          const client = (window as any).__comfy;
          client.on((message: any) => {
            if (message.type === "progress") values.push(message.data.value);
          }, client.mark() - 2);
          setTimeout(() => resolve(values), 100);
        }),
    );
    expect(replayed).toContain(3);

    // The page disconnects: the socket closes and no reconnect follows.
    await page.evaluate(() => (window as any).__comfy.disconnect());
    await expect.poll(() => openSockets(comfy), { timeout: 10_000 }).toBe(0);
    await page.waitForTimeout(2_500);
    expect(await openSockets(comfy)).toBe(0);
    expect(await page.evaluate(() => (window as any).__comfy.connected)).toBe(false);
  } finally {
    await comfy.stop();
  }
});
