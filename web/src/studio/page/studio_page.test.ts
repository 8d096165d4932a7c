import { createServer, type Server } from "node:http";
import type { AddressInfo } from "node:net";
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { JOBS_STORAGE } from "./jobs";
import { LEGACY_KEYS_STORAGE } from "./keys";
import { SIGN_IN_NOTE, StudioPage, TAB_STORAGE } from "./studio_page";

// The page runs as if framed by the App: "parent" is a real window of the
// same origin (a hidden frame) that records what the page posts to it and
// lends the keychain calls.
let parentFrame: HTMLIFrameElement;
let parentWin: Window & { __veltoStudioKeys?: unknown };
let toParent: Array<{ message: { type: string }; target: string }>;
let keychain: Map<string, string>;

// The maker's cloud on loopback: "/api/me" and the relay.
let server: Server;
let api = "";
let me: object;
let relaySeen: Array<{ path: string; key: unknown }>;

beforeAll(async () => {
  server = createServer((req, res) => {
    res.setHeader("access-control-allow-origin", "*");
    res.setHeader("access-control-allow-headers", "*");
    if (req.method === "OPTIONS") return void res.end();
    if (req.url === "/api/me") return void res.end(JSON.stringify(me));
    relaySeen.push({ path: req.url ?? "", key: req.headers["x-studio-key"] });
    if (req.url === "/api/studio/krea/generate/image/krea/krea-3") return void res.end('{"job_id":"k1"}');
    if (req.url === "/api/studio/krea/jobs/k1") return void res.end('{"status":"completed","result":{"urls":["https://f.example/1.png"]}}');
    if (req.url === "/api/studio/meshy/openapi/v1/animations/library") return void res.end('[{"action_id":7,"name":"Wave","category":"Greeting"},{"id":"9"}]');
    res.statusCode = 404;
    res.end("{}");
  });
  await new Promise<void>((r) => server.listen(0, "127.0.0.1", r));
  api = `http://127.0.0.1:${(server.address() as AddressInfo).port}`;
});
afterAll(() => new Promise<void>((r) => server.close(() => r())));

let root: HTMLElement;

beforeEach(() => {
  localStorage.clear();
  me = { clone: { enabled: true, disabled: [] } };
  relaySeen = [];
  toParent = [];
  keychain = new Map();
  parentFrame = document.createElement("iframe");
  document.body.appendChild(parentFrame);
  parentWin = parentFrame.contentWindow as typeof parentWin;
  vi.spyOn(parentWin, "postMessage").mockImplementation(((message: never, target: string) => toParent.push({ message, target })) as never);
  parentWin.__veltoStudioKeys = {
    get: async (s: string) => keychain.get(s) ?? null,
    set: async (s: string, v: string) => void keychain.set(s, v),
    remove: async (s: string) => void keychain.delete(s),
  };
  Object.defineProperty(window, "parent", { value: parentWin, configurable: true });
  root = document.createElement("div");
  document.body.appendChild(root);
});

afterEach(() => {
  Object.defineProperty(window, "parent", { value: window, configurable: true });
  parentFrame.remove();
  root.remove();
  vi.useRealTimers();
});

function fromParent(data: unknown, source: Window = parentWin, origin = window.location.origin) {
  window.dispatchEvent(new MessageEvent("message", { data, source, origin }));
}

async function until(check: () => boolean) {
  for (let i = 0; i < 200 && !check(); i += 1) await new Promise((r) => setTimeout(r, 10));
  expect(check()).toBe(true);
}

const tabs = () => [...root.querySelectorAll<HTMLButtonElement>("[data-tab]")].map((b) => b.dataset.tab);
const selected = () => root.querySelector<HTMLButtonElement>('[aria-selected="true"]')?.dataset.tab;

describe("Studio page", () => {
  it("asks the App for a session at start, to the App's origin only, and shows the sign-in note after 2.5 s without one", async () => {
    vi.useFakeTimers();
    await new StudioPage(root).start();
    expect(toParent).toEqual([{ message: { type: "velto-studio-ready" }, target: "/" }]);
    const note = [...root.querySelectorAll("p")].find((p) => p.textContent === SIGN_IN_NOTE)!;
    await vi.advanceTimersByTimeAsync(2499);
    expect(note.hidden).toBe(true);
    await vi.advanceTimersByTimeAsync(1);
    expect(note.hidden).toBe(false);
  });

  it("opens the stored tab, and a stored value that names no tab falls back to Images", async () => {
    localStorage.setItem(TAB_STORAGE, "3d");
    await new StudioPage(root).start();
    expect(selected()).toBe("3d");
    expect(tabs()).toEqual(["images", "edit", "video", "3d", "tools", "agents", "chat", "clone"]);
    localStorage.setItem(TAB_STORAGE, "nonsense");
    await new StudioPage(root).start();
    expect(selected()).toBe("images");
  });

  it("takes theme and session only from the parent on the App's origin", async () => {
    const page = new StudioPage(root);
    await page.start();
    fromParent({ type: "velto-theme", theme: "light" }, window);
    fromParent({ type: "velto-auth", api: "https://evil.example", token: "x" }, parentWin, "https://evil.example");
    expect(page.session).toBeNull();
    expect(document.documentElement.dataset.theme).toBe("dark");
    fromParent({ type: "velto-theme", theme: "light" });
    fromParent({ type: "velto-auth", api: `${api}//`, token: "tok" });
    expect(document.documentElement.dataset.theme).toBe("light");
    expect(localStorage.getItem("velto-studio-theme")).toBe("light");
    expect(page.session).toEqual({ api, token: "tok" });
  });

  it("a profile with the Clone tab switched off while it is open moves the page to Images", async () => {
    localStorage.setItem(TAB_STORAGE, "clone");
    const page = new StudioPage(root);
    await page.start();
    me = { clone: { enabled: false } };
    fromParent({ type: "velto-auth", api, token: "tok" });
    await until(() => selected() === "images");
    expect(tabs()).not.toContain("clone");
  });

  it("keeps a saved key in the keychain, never in web storage, and moves an older plain entry there", async () => {
    localStorage.setItem(LEGACY_KEYS_STORAGE, JSON.stringify({ meshy: "m-old" }));
    await new StudioPage(root).start();
    expect(keychain.get("meshy")).toBe("m-old");
    expect(localStorage.getItem(LEGACY_KEYS_STORAGE)).toBeNull();
    const box = root.querySelector<HTMLElement>('[data-service="krea"]')!;
    const input = box.querySelector("input")!;
    const [save] = box.querySelectorAll("button");
    const status = () => box.querySelector(".key-status")!.textContent;
    for (const [typed, text] of [
      ["kr 1", "That does not look like a key."],
      ["", "Paste the key first."],
      ["kr-1", "Saved on this device."],
    ]) {
      input.value = typed;
      save.click();
      await until(() => status() === text);
    }
    expect(keychain.get("krea")).toBe("kr-1");
    expect(JSON.stringify({ ...localStorage })).not.toContain("kr-1");
  });

  it("runs a Krea picture to done through the relay with the saved key, and a reload interrupts a running job", async () => {
    keychain.set("krea", "kr-9");
    const page = new StudioPage(root);
    await page.start();
    fromParent({ type: "velto-auth", api, token: "tok" });
    vi.useFakeTimers({ toFake: ["setTimeout"], shouldAdvanceTime: true, advanceTimeDelta: 200 });
    root.querySelector("textarea")!.value = "a red fox";
    root.querySelector<HTMLButtonElement>(".generate")!.click();
    expect(JSON.parse(localStorage.getItem(JOBS_STORAGE)!)[0].status).toBe("running");
    await new StudioPage(document.createElement("div")).start();
    expect(JSON.parse(localStorage.getItem(JOBS_STORAGE)!)[0].error).toBe("Interrupted. Run it again.");

    await until(() => root.querySelector(".job.done") !== null);
    const card = root.querySelector(".job.done")!;
    expect(card.querySelector("a")!.getAttribute("href")).toBe("https://f.example/1.png");
    expect(relaySeen[0]).toEqual({ path: "/api/studio/krea/generate/image/krea/krea-3", key: "kr-9" });
  });

  it("refuses Generate with the check's text and makes no job", async () => {
    await new StudioPage(root).start();
    root.querySelector<HTMLButtonElement>(".generate")!.click();
    expect(root.querySelector(".message")!.textContent).toBe("Describe what you want first.");
    expect(root.querySelector(".empty")!.textContent).toBe("Nothing yet. Pick a tool above and press Generate.");
  });

  it("turns the animation number into a chooser from Meshy's library, asked once with a key and a session", async () => {
    keychain.set("meshy", "msy-1");
    localStorage.setItem(TAB_STORAGE, "tools");
    const page = new StudioPage(root, localStorage);
    await page.start();
    fromParent({ type: "velto-auth", api, token: "tok" });
    const tool = root.querySelector<HTMLSelectElement>('select[aria-label="Tool"]')!;
    tool.value = "m-animate";
    tool.dispatchEvent(new Event("change"));
    const animation = () => [...root.querySelectorAll<HTMLLabelElement>("label.field")].find((l) => l.textContent?.startsWith("Animation"));
    await until(() => !!animation()?.querySelector("select"));
    expect([...animation()!.querySelectorAll("option")].map((o) => o.textContent)).toEqual(["Wave (Greeting)", "Action 9"]);
    expect(relaySeen.filter((r) => r.path.endsWith("/animations/library"))).toHaveLength(1);
  });
});
