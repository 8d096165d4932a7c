// The embedded interface through the browser host: boot, fatal screen, the
// plain-browser road, origin checks, onboarding close (the first run's
// hand-over is in first_run.spec.ts).
import { expect, invoke, test } from "./fixtures";

test("main boots to App and becomes visible through show_window", async ({ velto, page }) => {
  await velto.start({ onboardingDone: true });
  await page.goto(velto.address);
  await expect(page.locator("#kh-app")).toBeVisible();
  await expect.poll(() => page.evaluate(() => (window as any).__VELTO_SHELL__.isVisible())).toBe(true);
  expect(await invoke(page, "is_onboarding_done")).toBe(true);
  expect(page.url()).toBe(velto.origin + "/");
});

test("an aborted App chunk gives the fatal screen", async ({ velto, page }) => {
  await velto.start({ onboardingDone: true });
  await page.route(/\/assets\/App-[^/]+\.js$/, (route) => route.abort());
  await page.goto(velto.address);
  await expect(page.getByText("Velto AI couldn\u2019t start")).toBeVisible();
  await expect(page.locator("#kh-fatal-reset")).toBeVisible();
});

test("with shell=off the role is browser and backendCall reaches its route", async ({ velto, page }) => {
  await velto.start({ onboardingDone: true });
  await page.goto(velto.address);
  await page.goto(velto.origin + "/?shell=off");
  await expect(page.locator("#kh-app")).toBeVisible();
  expect(await page.evaluate(() => "__VELTO_SHELL__" in window)).toBe(false);
  const answer = await page.evaluate(async () => {
    const secret = sessionStorage.getItem("kh-browser-secret") ?? "";
    const response = await fetch("/local-api/comfyui-status", { headers: { "x-velto-ai": "true", "X-Velto-Secret": secret } });
    return { status: response.status, body: await response.json() };
  });
  expect(answer.status).toBe(200);
  expect(answer.body).toMatchObject({ running: false, ownedByApp: false });
});

test("a page on another loopback port can neither fetch a route nor open the WebSocket", async ({ velto, page }) => {
  await velto.start({ onboardingDone: true });
  await page.goto(velto.address);
  // A second server on another port plays the foreign page.
  const { createServer } = await import("node:http");
  const server = createServer((_, res) => {
    res.setHeader("content-type", "text/html");
    res.end("<!doctype html><title>other</title>");
  });
  await new Promise<void>((r) => server.listen(0, "127.0.0.1", () => r()));
  const port = (server.address() as { port: number }).port;
  try {
    const foreign = await page.context().newPage();
    await foreign.goto(`http://127.0.0.1:${port}/`);
    const result = await foreign.evaluate(async (origin) => {
      let status = 0;
      try {
        const response = await fetch(origin + "/local-api/comfyui-status", {
          headers: { "x-velto-ai": "true" },
          credentials: "include",
        });
        status = response.status;
      } catch {
        status = -1;
      }
      const opened = await new Promise<boolean>((resolve) => {
        const ws = new WebSocket(origin.replace("http", "ws") + "/__velto/ws");
        ws.onopen = () => resolve(true);
        ws.onerror = () => resolve(false);
      });
      return { status, opened };
    }, velto.origin);
    expect(result.status === 403 || result.status === -1).toBe(true);
    expect(result.opened).toBe(false);
  } finally {
    server.close();
  }
});

test("the secret leaves the address bar, survives a reload and reaches no other loopback server", async ({ velto, page }) => {
  await velto.start({ onboardingDone: true });
  const secret = velto.address.split("#secret=")[1];
  expect(secret).toMatch(/^[0-9a-f]{64}$/);
  await page.goto(velto.address);
  await expect(page.locator("#kh-app")).toBeVisible();
  expect(page.url()).toBe(velto.origin + "/");
  expect(await invoke(page, "is_onboarding_done")).toBe(true);
  await page.reload();
  await expect(page.locator("#kh-app")).toBeVisible();
  expect(await invoke(page, "is_onboarding_done")).toBe(true);

  // A second server on another loopback port records everything it receives.
  const { createServer } = await import("node:http");
  const received: { url: string; headers: Record<string, unknown> }[] = [];
  const server = createServer((req, res) => {
    received.push({ url: req.url ?? "", headers: req.headers });
    res.setHeader("content-type", "text/html");
    res.end("<!doctype html><title>other</title><img src=\"/pixel.png\">");
  });
  await new Promise<void>((r) => server.listen(0, "127.0.0.1", () => r()));
  const other = `http://127.0.0.1:${(server.address() as { port: number }).port}/`;
  try {
    // From the app's own tab (as a link would), then from a second tab.
    await page.evaluate((url) => {
      location.href = url;
    }, other);
    await page.waitForURL(other);
    const second = await page.context().newPage();
    await second.goto(other + "second");
    await expect.poll(() => received.length).toBeGreaterThanOrEqual(3);
    expect(JSON.stringify(received)).not.toContain(secret);
    await second.close();
  } finally {
    server.close();
  }
  expect(JSON.stringify(await page.context().cookies())).not.toContain(secret);

  // Back in the same tab, the page still reaches the bridge without the fragment.
  await page.goto(velto.origin + "/");
  await expect(page.locator("#kh-app")).toBeVisible();
  expect(await invoke(page, "is_onboarding_done")).toBe(true);
});

test("closing onboarding before the marker is set ends the host with exit 0", async ({ velto, page }) => {
  await velto.start();
  await page.goto(velto.address);
  await expect(page.locator("#kh-onboarding")).toBeVisible();
  // The host may end before it answers the close, which rejects the call in
  // the page; only the exit matters here.
  await page.evaluate(() => {
    (window as any).__VELTO_SHELL__.close().catch(() => undefined);
  });
  expect(await velto.waitForExit()).toBe(0);
});
