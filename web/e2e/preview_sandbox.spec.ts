// The coding surface's HTML preview in the real host page: a previewed page
// whose scripts the user turned on still runs in an opaque origin, so it
// cannot reach the shell globals, the page's storage, its cookies or the
// bridge. The same probe run in the host page itself does reach them, which
// shows the probe works and the sandbox is what stops it.
import type { Page } from "@playwright/test";
import { expect, loadHarness, test } from "./fixtures";

// The harness is an inline script, which the page's policy would refuse.
test.use({ bypassCSP: true });

type Reach = { seen: string } | { blocked: string };

// Runs in the previewed page (serialised into it) and in the host page. Each
// check answers what it could read, or the error that stopped it; an empty
// or missing value counts as blocked.
async function probeReach(origin: string): Promise<Record<string, Reach>> {
  const attempt = async (read: () => unknown): Promise<Reach> => {
    try {
      const value = await read();
      if (value === undefined || value === null || value === "") return { blocked: `nothing (${String(value)})` };
      return { seen: String(value).slice(0, 120) };
    } catch (error) {
      return { blocked: (error as Error)?.name || String(error) };
    }
  };
  const host = window.parent as Window & { __VELTO_SHELL__?: { invoke?: unknown } };
  // The browser host's secret, where the host page keeps it.
  let secret = "";
  try {
    secret = host.sessionStorage.getItem("kh-browser-secret") ?? "";
  } catch {
    // an opaque origin reads no storage
  }
  return {
    hostSecret: await attempt(() => host.sessionStorage.getItem("kh-browser-secret")),
    shellGlobal: await attempt(() => (typeof host.__VELTO_SHELL__?.invoke === "function" ? "invoke" : undefined)),
    hostStorage: await attempt(() => host.localStorage.getItem("velto-probe")),
    hostDocument: await attempt(() => host.document.title),
    ownStorage: await attempt(() => window.localStorage.getItem("velto-probe")),
    cookie: await attempt(() => document.cookie),
    indexedDb: await attempt(
      () =>
        new Promise((resolve, reject) => {
          const request = indexedDB.open("velto-probe");
          request.onsuccess = () => {
            request.result.close();
            resolve("opened");
          };
          request.onerror = () => reject(request.error);
        }),
    ),
    bridgeRoute: await attempt(async () => {
      const response = await fetch(`${origin}/local-api/get-ollama-host`, {
        headers: { "x-velto-ai": "true", "X-Velto-Secret": secret },
        credentials: "include",
      });
      return response.ok ? await response.text() : undefined;
    }),
    bridgeSocket: await attempt(
      () =>
        new Promise((resolve, reject) => {
          const socket = new WebSocket(`${origin.replace(/^http/, "ws")}/__velto/ws?window=main`, [`velto-secret.${secret}`]);
          socket.onopen = () => {
            socket.close();
            resolve("open");
          };
          socket.onclose = () => reject(new Error("closed before opening"));
        }),
    ),
  };
}

function previewedPage(origin: string): string {
  return `<!doctype html><title>previewed</title><p>previewed page</p>
<script>
(${probeReach.toString()})(${JSON.stringify(origin)}).then((reach) => parent.postMessage({ probeReach: reach }, "*"));
</script>`;
}

async function openHostWithHarness(page: Page, address: string, harnessCode: string): Promise<string> {
  await page.goto(address);
  await expect(page.locator("#kh-app")).toBeVisible();
  await loadHarness(page, harnessCode);
  return page.evaluate(() => {
    localStorage.setItem("velto-probe", "stored in the host page");
    document.cookie = "velto-probe=readable; path=/";
    return location.origin;
  });
}

test("a previewed page with scripts on reaches none of the host's globals, storage or bridge", async ({ velto, page, harnessCode }) => {
  await velto.start({ onboardingDone: true });
  const origin = await openHostWithHarness(page, velto.address, harnessCode);

  // The probe itself works: in the host page every check reaches its target.
  const inHost = await page.evaluate(probeReach, origin);
  for (const [check, reach] of Object.entries(inHost)) expect(reach, `host page: ${check}`).toHaveProperty("seen");

  await page.evaluate((html) => {
    const w = window as unknown as { __previewReports: Array<{ origin: string; reach: unknown }>; __veltoE2E: { mountHtmlPreview(c: HTMLElement, h: string): () => void } };
    w.__previewReports = [];
    window.addEventListener("message", (event) => {
      if (event.data && typeof event.data === "object" && "probeReach" in event.data) w.__previewReports.push({ origin: event.origin, reach: event.data.probeReach });
    });
    const container = document.createElement("div");
    container.id = "preview-under-test";
    document.body.append(container);
    w.__veltoE2E.mountHtmlPreview(container, html);
  }, previewedPage(origin));

  const frame = page.locator("#preview-under-test").getByTestId("html-preview");
  await expect(frame).toHaveAttribute("sandbox", "");
  // The user turns scripts on; the frame is loaded again under the new sandbox.
  await page.locator("#preview-under-test").getByLabel("Run scripts").check();
  await expect(frame).toHaveAttribute("sandbox", /allow-scripts/);
  expect((await frame.getAttribute("sandbox"))?.split(/\s+/)).not.toContain("allow-same-origin");

  await expect.poll(() => page.evaluate(() => (window as unknown as { __previewReports: unknown[] }).__previewReports.length), { timeout: 15_000 }).toBe(1);
  const [report] = await page.evaluate(() => (window as unknown as { __previewReports: Array<{ origin: string; reach: Record<string, Reach> }> }).__previewReports);
  // An opaque origin: messages from the preview carry "null".
  expect(report.origin).toBe("null");
  expect(Object.keys(report.reach).sort()).toEqual(Object.keys(inHost).sort());
  for (const [check, reach] of Object.entries(report.reach)) expect(reach, `previewed page: ${check}`).toHaveProperty("blocked");
});
