// The pixel pet in the real browser host: the pet page's taps and pokes, its
// account link against a scripted cloud, and the App's pet dialog and
// roaming sprite, with every frame message kept to the App's own origin.
import type { Page, Route } from "@playwright/test";
import { expect, test } from "./fixtures";
import { keyringAvailable, openCloudApp } from "./cloud_session";

const SETTINGS_SCRIPT = `
  try {
    if (!localStorage.getItem("chat-settings")) {
      localStorage.setItem("chat-settings", JSON.stringify({ state: { settings: { onboardingDone: true } }, version: 23 }));
    }
  } catch (e) {}
`;

// Records every message a window of the App receives (the App's and its
// frames'), in the top window: its type, where it was received and the
// sender's origin.
const POSTS_SCRIPT = `
  window.__posts = [];
  window.addEventListener("message", (event) => {
    try {
      window.top.__posts.push({ type: event.data && event.data.type, at: location.pathname + location.search, origin: event.origin });
    } catch (e) {}
  });
`;
async function openApp(page: Page, address: string, query = ""): Promise<void> {
  await page.addInitScript(SETTINGS_SCRIPT);
  await page.addInitScript(POSTS_SCRIPT);
  await page.goto(address);
  await expect(page.locator("[data-kh-header]")).toBeVisible();
  if (query) {
    const url = new URL(page.url());
    url.search = query;
    await page.goto(url.toString());
    await expect(page.locator("[data-kh-header]")).toBeVisible();
  }
}

// "velto:open-pet" opens the dialog once the pet's host is in the header:
// its paw button shows that it listens.
async function openPetDialog(page: Page) {
  await expect(page.locator("[data-pet-home]")).toBeVisible();
  await page.evaluate(() => window.dispatchEvent(new Event("velto:open-pet")));
  const dialog = page.getByRole("dialog", { name: "Velto Pet" });
  await expect(dialog).toBeVisible();
  return dialog;
}

async function petPage(page: Page, address: string): Promise<{ x: number; y: number }> {
  await page.goto(address);
  await page.goto(new URL("/pet/index.html", page.url()).toString());
  await expect.poll(() => page.evaluate(() => (window as any).__velto.mode), { timeout: 15_000 }).toBe("free");
  return page.evaluate(() => (window as any).__velto.pos);
}

test.describe("pet page", () => {
  test("a double tap starts a trick that ends in TA-DA; six pokes turn it furious, then evil", async ({ velto, page }) => {
    await velto.start({ onboardingDone: true });
    let at = await petPage(page, velto.address);
    await page.mouse.dblclick(at.x, at.y);
    await expect(page.locator("#status")).toHaveText("TA-DA", { timeout: 8_000 });

    await page.waitForTimeout(4000); // the poke count starts over
    // Every label the status line shows, in order. Between pokes the pointer
    // waits in a corner, and each poke arrives in one jump: arriving is not
    // rubbing, so no petting reaction mixes in.
    await page.evaluate(() => {
      const status = document.getElementById("status")!;
      const shown: string[] = ((window as any).__labels = []);
      new MutationObserver(() => {
        if (shown.at(-1) !== status.textContent) shown.push(status.textContent ?? "");
      }).observe(status, { childList: true, characterData: true, subtree: true });
    });
    // Pokes a second apart: far from a double tap (0.38 s) and well within
    // the 3.5 s that restart the count, even when frames come slowly.
    for (let i = 0; i < 6; i++) {
      at = await page.evaluate(() => (window as any).__velto.pos);
      await page.mouse.click(at.x, at.y);
      if (i < 5) {
        await page.waitForTimeout(200);
        await page.mouse.move(2, 2);
        await page.waitForTimeout(800);
      }
    }
    // The sixth poke turns it menacing and sets it hunting the pointer it
    // already touches: the menace shows before any cackle.
    await page.waitForTimeout(1000);
    const labels: string[] = await page.evaluate(() => (window as any).__labels);
    const furious = labels.indexOf("FURIOUS");
    expect(furious, labels.join(" → ")).toBeGreaterThanOrEqual(0);
    expect(labels.slice(furious + 1), labels.join(" → ")).toContain("EVIL");
  });

  test("broken stored needs and wardrobe start fresh, and the store equips the crown", async ({ velto, page }) => {
    await velto.start({ onboardingDone: true });
    await page.goto(velto.address);
    await page.evaluate(() => {
      localStorage.setItem("velto_pet", "{broken");
      localStorage.setItem("velto_store", "[not json");
    });
    await petPage(page, velto.address);
    await page.getByRole("button", { name: "Open the Velto store" }).click();
    const sheet = page.getByRole("dialog", { name: "VELTO STORE" });
    await expect(sheet).toContainText("◆ 0 CC");
    const crown = sheet.locator('[data-item="crown"]');
    await expect(crown).toContainText("+60 CC/day cap");
    await crown.getByRole("button", { name: "EQUIP" }).click();
    await expect(crown.getByRole("button", { name: "UNEQUIP" })).toBeVisible();
    expect(JSON.parse((await page.evaluate(() => localStorage.getItem("velto_store")))!).eq).toEqual({ head: "crown" });
    await page.keyboard.press("Escape");
    await expect(sheet).toBeHidden();
  });

  test("a holiday query fixes the theme and an unknown one means the date's", async ({ velto, page }) => {
    await velto.start({ onboardingDone: true });
    await page.goto(velto.address);
    await page.goto(new URL("/pet/index.html?holiday=halloween", page.url()).toString());
    await expect.poll(() => page.evaluate(() => (window as any).__velto.theme)).toBe("halloween");
    await page.goto(new URL("/pet/index.html?holiday=nonsense", page.url()).toString());
    await expect.poll(() => page.evaluate(() => (window as any).__velto.theme === "halloween")).toBe(false);
  });
});

test.describe("account link", () => {
  test("linked, a trick earns; the cap says so; a 401 asks once and the new token resynchronises", async ({ velto, page }) => {
    test.setTimeout(200_000); // two 15 s waits between earnings of one kind
    await velto.start({ onboardingDone: true });
    const calls: { method: string; path: string; auth: string | null; body: string | null }[] = [];
    let earnAnswer: { status: number; body: unknown } = { status: 200, body: { granted: 10, balance: 42, earnedToday: 10 } };
    await page.route(/\/api\/pet\//, async (route: Route) => {
      const request = route.request();
      const path = new URL(request.url()).pathname;
      calls.push({ method: request.method(), path, auth: request.headers()["authorization"] ?? null, body: request.postData() });
      const cors = { "access-control-allow-origin": "*", "access-control-allow-headers": "authorization, content-type", "access-control-allow-methods": "GET, PUT, POST" };
      if (request.method() === "OPTIONS") return route.fulfill({ status: 204, headers: cors });
      if (path === "/api/pet/catalog") return route.fulfill({ status: 200, headers: cors, json: { items: [{ id: "kingly", slot: "head", name: "Tall Crown", fx: "Smugger.", capBonus: 65, base: "crown" }] } });
      if (path === "/api/pet/state" && request.method() === "GET") return route.fulfill({ status: 200, headers: cors, json: { eq: {}, balance: 32, earnedToday: 0, hunger: 0.2, fun: 0.9, ts: Date.now() } });
      if (path === "/api/pet/cores") return route.fulfill({ status: earnAnswer.status, headers: cors, json: earnAnswer.body });
      return route.fulfill({ status: 204, headers: cors });
    });
    await openApp(page, velto.address);
    // The pet page in a frame of the App, linked by a message from the App's window.
    await page.evaluate((src) => {
      const frame = document.createElement("iframe");
      frame.id = "pet-under-test";
      frame.src = src;
      frame.style.cssText = "position:fixed;inset:0;width:900px;height:600px;z-index:9999;border:0";
      document.body.appendChild(frame);
    }, "/pet/index.html");
    const frame = page.frameLocator("#pet-under-test");
    await expect.poll(() => page.frame({ url: /\/pet\/index\.html/ })?.evaluate(() => (window as any).__velto?.mode), { timeout: 15_000 }).toBe("free");
    const petFrame = page.frame({ url: /\/pet\/index\.html/ })!;
    // The lines the pet began: a line stays up only a few seconds, the next one
    // cuts it short while it is still being typed, and the pet also does
    // tricks of its own that earn (and so may be the one that meets the cap).
    const said = (line: string) => petFrame.evaluate((text) => ((window as any).__velto.said as string[]).includes(text), line);
    const auth = (token: string) =>
      page.evaluate((t) => (document.getElementById("pet-under-test") as HTMLIFrameElement).contentWindow!.postMessage({ type: "velto-auth", api: `${location.origin}/`, token: t }, "/"), token);
    await auth("first");
    await expect.poll(() => said("Linked to your Velto AI account. Same me, everywhere.")).toBe(true);
    expect(calls.filter((call) => call.method !== "OPTIONS").slice(0, 2).map((call) => [call.path, call.auth])).toEqual([
      ["/api/pet/catalog", null],
      ["/api/pet/state", "Bearer first"],
    ]);

    const tapTwice = async () => {
      const at = await petFrame.evaluate(() => (window as any).__velto.pos);
      await page.mouse.dblclick(at.x, at.y);
    };
    // The pet roams: on a busy machine it can walk off between reading its
    // place and the double click. A trick that starts ends in a trick's
    // earning call, so the tap is repeated only when none came; a tap during
    // a trick would cut it short.
    const earnCalls = () =>
      calls.filter((call) => call.path === "/api/pet/cores" && call.method === "POST" && call.body === '{"action":"trick"}').length;
    // Taps until a trick has earned or `settled` holds (the pet's own tricks
    // earn too, and may be the ones that meet the cap or the 401).
    const trickThatEarns = async (settled: () => Promise<boolean> = async () => false) => {
      const before = earnCalls();
      const done = async () => earnCalls() > before || (await settled());
      for (let attempt = 0; attempt < 3; attempt++) {
        if (await done()) return;
        await tapTwice();
        const earned = await expect
          .poll(done, { timeout: 10_000 })
          .toBe(true)
          .then(() => true, () => false);
        if (earned) return;
      }
      throw new Error("three double taps on the pet started no trick that earns");
    };
    await trickThatEarns();
    await expect.poll(() => calls.find((call) => call.path === "/api/pet/cores" && call.method === "POST")?.body).toBe('{"action":"trick"}');
    await expect(frame.locator("#balance")).toHaveText("◆ 42 CC");

    earnAnswer = { status: 200, body: { granted: 0, why: "cap", balance: 42 } };
    await page.waitForTimeout(15_500); // one trick earning per 15 s
    await trickThatEarns(() => said("That's today's Velta-Core limit. Come back tomorrow!"));
    await expect.poll(() => said("That's today's Velta-Core limit. Come back tomorrow!")).toBe(true);

    earnAnswer = { status: 401, body: { error: "expired" } };
    const readyBefore = await page.evaluate(() => (window as any).__posts.filter((post: any) => post.type === "velto-pet-ready").length);
    await page.waitForTimeout(15_500);
    const readyPosts = () => page.evaluate(() => (window as any).__posts.filter((post: any) => post.type === "velto-pet-ready").length);
    await trickThatEarns(async () => (await readyPosts()) > readyBefore);
    await expect.poll(readyPosts).toBe(readyBefore + 1);
    await expect.poll(() => petFrame.evaluate(() => (window as any).__velto.linked)).toBe(false);
    await auth("second");
    await expect.poll(() => petFrame.evaluate(() => (window as any).__velto.linked)).toBe(true);
    // Every message came from the App's own origin.
    expect((await page.evaluate(() => (window as any).__posts)).every((post: any) => post.origin === new URL(page.url()).origin)).toBe(true);
  });

  test("linked, EQUIP writes the wardrobe at once and puts the state 1.5 s later", async ({ velto, page }) => {
    await velto.start({ onboardingDone: true });
    const puts: { at: number; body: string | null; headers: Record<string, string> }[] = [];
    await page.route(/\/api\/pet\//, async (route: Route) => {
      const request = route.request();
      const path = new URL(request.url()).pathname;
      const cors = { "access-control-allow-origin": "*", "access-control-allow-headers": "authorization, content-type", "access-control-allow-methods": "GET, PUT, POST" };
      if (request.method() === "OPTIONS") return route.fulfill({ status: 204, headers: cors });
      if (path === "/api/pet/catalog") return route.fulfill({ status: 200, headers: cors, json: { items: [] } });
      if (path === "/api/pet/state" && request.method() === "GET") return route.fulfill({ status: 200, headers: cors, json: { eq: {}, balance: 5, hunger: 0.2, fun: 0.9, ts: Date.now() } });
      if (path === "/api/pet/state" && request.method() === "PUT") puts.push({ at: Date.now(), body: request.postData(), headers: request.headers() });
      return route.fulfill({ status: 200, headers: cors, json: {} });
    });
    await openApp(page, velto.address);
    await page.evaluate(() => {
      const frame = document.createElement("iframe");
      frame.id = "pet-under-test";
      frame.src = "/pet/index.html";
      frame.style.cssText = "position:fixed;inset:0;width:900px;height:600px;z-index:9999;border:0";
      document.body.appendChild(frame);
    });
    await expect.poll(() => page.frame({ url: /\/pet\/index\.html/ })?.evaluate(() => (window as any).__velto?.mode), { timeout: 15_000 }).toBe("free");
    const petFrame = page.frame({ url: /\/pet\/index\.html/ })!;
    await page.evaluate(() => (document.getElementById("pet-under-test") as HTMLIFrameElement).contentWindow!.postMessage({ type: "velto-auth", api: location.origin, token: "tok" }, "/"));
    const frame = page.frameLocator("#pet-under-test");
    await expect(frame.locator("#balance")).toHaveText("◆ 5 CC");

    await frame.getByRole("button", { name: "Open the Velto store" }).dispatchEvent("click");
    const crown = frame.locator('[data-item="crown"]');
    const equippedAt = Date.now();
    await crown.getByRole("button", { name: "EQUIP" }).dispatchEvent("click");
    expect(JSON.parse((await petFrame.evaluate(() => localStorage.getItem("velto_store")))!).eq).toEqual({ head: "crown" });
    await page.waitForTimeout(1000);
    expect(puts).toEqual([]);
    await expect.poll(() => puts.length, { timeout: 5_000 }).toBe(1);
    expect(puts[0].at - equippedAt).toBeGreaterThanOrEqual(1400);
    expect(JSON.parse(puts[0].body!)).toMatchObject({ eq: { head: "crown" } });
    expect(puts[0].headers["authorization"]).toBe("Bearer tok");
    expect(puts[0].headers["content-type"]).toBe("application/json");
  });

  test("while away, presses do nothing and nothing is earned", async ({ velto, page }) => {
    await velto.start({ onboardingDone: true });
    const earned: string[] = [];
    await page.route(/\/api\/pet\//, (route) => {
      if (new URL(route.request().url()).pathname === "/api/pet/cores") earned.push(route.request().postData() ?? "");
      return route.fulfill({ status: 200, headers: { "access-control-allow-origin": "*", "access-control-allow-headers": "authorization, content-type" }, json: { items: [] } });
    });
    await openApp(page, velto.address);
    await page.evaluate(() => {
      const frame = document.createElement("iframe");
      frame.id = "pet-under-test";
      frame.src = "/pet/index.html";
      frame.style.cssText = "position:fixed;inset:0;width:900px;height:600px;z-index:9999;border:0";
      document.body.appendChild(frame);
    });
    const frame = page.frameLocator("#pet-under-test");
    await expect.poll(() => page.frame({ url: /\/pet\/index\.html/ })?.evaluate(() => (window as any).__velto?.mode), { timeout: 15_000 }).toBe("free");
    await page.evaluate(() => {
      const win = (document.getElementById("pet-under-test") as HTMLIFrameElement).contentWindow!;
      win.postMessage({ type: "velto-auth", api: location.origin, token: "tok" }, "/");
      win.postMessage({ type: "velto-away", away: true }, "/");
    });
    await expect(frame.getByText("Oh no, Velto escaped again!")).toBeVisible();
    await expect(frame.getByText("Put him back if you want to earn Velta-Cores.")).toBeVisible();
    const petFrame = page.frame({ url: /\/pet\/index\.html/ })!;
    for (let i = 0; i < 2; i++) {
      const at = await petFrame.evaluate(() => (window as any).__velto.pos);
      await page.mouse.click(at.x, at.y);
    }
    expect(await petFrame.evaluate(() => (window as any).__velto.emotion)).not.toBe("proud");
    await frame.getByRole("button", { name: "Put Velto back" }).dispatchEvent("click");
    await expect.poll(() => page.evaluate(() => (window as any).__posts.some((post: any) => post.type === "velto-recall"))).toBe(true);
    await page.waitForTimeout(1000);
    expect(earned).toEqual([]);
  });
});

test.describe("overlay host", () => {
  test("the pet dialog opens on velto:open-pet, toggles roaming and closes on Escape", async ({ velto, page }) => {
    await velto.start({ onboardingDone: true });
    await openApp(page, velto.address);
    const dialog = await openPetDialog(page);
    // The frame loads the page and the pet boots (2 s of its own time) before it shows a mood.
    await expect(dialog.frameLocator("iframe").locator("#status")).toHaveText(/HAPPY|CALM|HUNGRY/, { timeout: 30_000 });
    await expect.poll(() => page.evaluate(() => (window as any).__posts.filter((post: any) => post.type === "velto-away").length)).toBeGreaterThan(0);
    const toggle = dialog.getByRole("button", { name: "Roaming: on" });
    await expect(toggle).toHaveAttribute("title", "Let Velto break out and roam around the app from time to time");
    await toggle.click();
    await expect(dialog.getByRole("button", { name: "Roaming: off" })).toBeVisible();
    await page.keyboard.press("Escape");
    await expect(dialog).toBeHidden();
    expect((await page.evaluate(() => (window as any).__posts)).every((post: any) => post.origin === new URL(page.url()).origin)).toBe(true);
  });

  test("signed in, the dialog's frame receives the session token from the App's origin and links", async ({ velto, page }) => {
    test.skip(!keyringAvailable, "needs dbus and gnome-keyring");
    test.setTimeout(120_000);
    const app = await openCloudApp(velto, page, { signedIn: true, beforeLoad: (p) => p.addInitScript(POSTS_SCRIPT) });
    try {
      await openPetDialog(page);
      const origin = new URL(page.url()).origin;
      await expect
        .poll(() => page.evaluate(() => (window as any).__posts.filter((post: any) => post.type === "velto-auth").map((post: any) => [post.at, post.origin])))
        .toContainEqual(["/pet/index.html", origin]);
      const petFrame = page.frame({ url: /\/pet\/index\.html/ })!;
      await expect.poll(() => petFrame.evaluate(() => (window as any).__velto?.linked), { timeout: 15_000 }).toBe(true);
      // The page asked its state with the session's bearer token.
      await expect.poll(() => app.cloudRequests("/api/pet/state").map((request) => request.headers.authorization)).toContainEqual(expect.stringMatching(/^Bearer \S+/));
    } finally {
      await app.stop();
    }
  });

  test("with roam=now the sprite breaks out after 2.5 s and the mini frame follows it", async ({ velto, page }) => {
    await velto.start({ onboardingDone: true });
    await page.addInitScript(() => window.addEventListener("velto:away", (event) => ((window as any).__awayEvents ??= []).push((event as CustomEvent).detail)));
    await openApp(page, velto.address, "?roam=now");
    const roamer = page.locator("[data-velto-roamer]");
    await expect(roamer).toHaveAttribute("data-velto-roamer", /breaking|out/, { timeout: 8_000 });
    await expect(page.getByText("Containment breach!")).toBeVisible();
    await expect.poll(() => page.evaluate(() => (window as any).__awayEvents)).toEqual([true]);
    await expect.poll(() => page.evaluate(() => (window as any).__posts.filter((post: any) => post.type === "velto-pos").length)).toBeGreaterThan(10);
    await page.evaluate(() => window.dispatchEvent(new Event("velto:recall")));
    await expect(roamer).toHaveAttribute("data-velto-roamer", "home", { timeout: 8_000 });
    await expect.poll(() => page.evaluate(() => (window as any).__awayEvents)).toEqual([true, false]);
  });

  test("under reduced motion the sprite never breaks out", async ({ velto, page }) => {
    await velto.start({ onboardingDone: true });
    await page.emulateMedia({ reducedMotion: "reduce" });
    await openApp(page, velto.address, "?roam=now");
    await page.waitForTimeout(4000);
    await page.evaluate(() => window.dispatchEvent(new Event("velto:escape")));
    await page.waitForTimeout(500);
    await expect(page.locator("[data-velto-roamer]")).toHaveAttribute("data-velto-roamer", "home");
  });
});

test("screenshots for review: the full page, the roaming copy, the logo, two holidays and the store", async ({ velto, page }, info) => {
  await velto.start({ onboardingDone: true });
  await page.setViewportSize({ width: 900, height: 600 });
  await page.goto(velto.address);
  const origin = new URL(page.url()).origin;
  const shot = async (name: string) => page.screenshot({ path: info.outputPath(`pet-${name}.png`), omitBackground: true });
  for (const [query, name] of [["", "full"], ["?mini=1", "mini"], ["?holiday=halloween", "halloween"], ["?holiday=christmas", "christmas"]]) {
    await page.goto(`${origin}/pet/index.html${query}`);
    await page.waitForTimeout(3000);
    await shot(name);
  }
  await page.addInitScript(() => ((window as any).__podEmo = "angry"));
  await page.goto(`${origin}/pet/index.html?logo=1`);
  await page.waitForTimeout(1500);
  await expect.poll(() => page.evaluate(() => (window as any).__velto.emotion)).toBe("angry");
  await shot("logo-angry");
  await page.goto(`${origin}/pet/index.html`);
  await page.getByRole("button", { name: "Open the Velto store" }).click();
  await expect(page.getByRole("dialog", { name: "VELTO STORE" })).toBeVisible();
  await shot("store");
});
