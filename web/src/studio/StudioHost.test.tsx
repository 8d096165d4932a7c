import { act } from "react";
import { createRoot, type Root } from "react-dom/client";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { COMPANION_CHAT_KEY, STUDIO_CHAT_RECORD_KEY } from "./companion";
import { STUDIO_KEY_BRIDGE, studioAccount } from "./key_bridge";

const session = vi.hoisted(() => ({ token: null as string | null }));
vi.mock("../cloud", async (original) => ({
  ...(await original<typeof import("../cloud")>()),
  getSessionToken: vi.fn(async () => session.token),
}));

const { StudioHost } = await import("./StudioHost");

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

let host: HTMLDivElement;
let root: Root;
let posted: Array<{ message: { type: string; [key: string]: unknown }; target: string }>;

async function mount(): Promise<HTMLIFrameElement> {
  host = document.createElement("div");
  document.body.appendChild(host);
  root = createRoot(host);
  await act(async () => root.render(<StudioHost />));
  const frame = host.querySelector("iframe")!;
  vi.spyOn(frame.contentWindow!, "postMessage").mockImplementation(((message: never, target: string) => {
    posted.push({ message, target });
  }) as never);
  return frame;
}

async function settle(ms = 0) {
  await act(async () => {
    await vi.advanceTimersByTimeAsync(ms);
  });
}

function fromFrame(frame: HTMLIFrameElement, data: unknown, source: Window | null = frame.contentWindow, origin = window.location.origin) {
  window.dispatchEvent(new MessageEvent("message", { data, source, origin }));
}

const types = () => posted.map((p) => p.message.type);

beforeEach(() => {
  vi.useFakeTimers();
  posted = [];
  session.token = null;
  document.documentElement.className = "dark";
  localStorage.clear();
});

afterEach(async () => {
  await act(async () => root.unmount());
  host.remove();
  vi.useRealTimers();
});

describe("StudioHost", () => {
  it("is a borderless frame of the Studio page titled for screen readers", async () => {
    const frame = await mount();
    expect(frame.getAttribute("src")).toBe("/studio/index.html");
    expect(frame.title).toBe("Velto Studio");
    expect(frame.className).toContain("border-0");
  });

  it("posts the theme 400 ms after mounting and once per switch, always to its own origin", async () => {
    const frame = await mount();
    await settle(399);
    expect(types()).not.toContain("velto-theme");
    await settle(1);
    expect(posted).toEqual([{ message: { type: "velto-theme", theme: "dark" }, target: "/" }]);
    document.documentElement.className = "";
    await settle();
    expect(posted.slice(1)).toEqual([{ message: { type: "velto-theme", theme: "light" }, target: "/" }]);
    expect(frame).toBeTruthy();
  });

  it("signed out posts no session, and the page's ready message finds none either", async () => {
    const frame = await mount();
    await settle(500);
    fromFrame(frame, { type: "velto-studio-ready" });
    await settle();
    expect(types()).not.toContain("velto-auth");
  });

  it("signed in posts the session on ready and every 10 minutes, never with the target *", async () => {
    session.token = "tok-1";
    const frame = await mount();
    posted = [];
    fromFrame(frame, { type: "velto-studio-ready" });
    await settle();
    const auth = posted.filter((p) => p.message.type === "velto-auth");
    expect(auth).toHaveLength(1);
    expect(auth[0].message.token).toBe("tok-1");
    expect(String(auth[0].message.api)).toMatch(/^https?:\/\/[^/]+$/);
    expect(types()).toContain("velto-theme");
    session.token = "tok-2";
    await settle(10 * 60_000);
    expect(posted.filter((p) => p.message.type === "velto-auth").map((p) => p.message.token)).toEqual(["tok-1", "tok-2"]);
    expect(posted.every((p) => p.target === "/")).toBe(true);
  });

  it.each([
    ["another window", (frame: HTMLIFrameElement) => fromFrame(frame, { type: "velto-cmd", cmd: "persona" }, window)],
    ["its own window on another origin", (frame: HTMLIFrameElement) => fromFrame(frame, { type: "velto-cmd", cmd: "persona" }, frame.contentWindow, "https://elsewhere.example")],
  ])("ignores a command from %s", async (_name, send) => {
    const frame = await mount();
    const heard = vi.fn();
    window.addEventListener("velto:persona", heard);
    send(frame);
    window.removeEventListener("velto:persona", heard);
    expect(heard).not.toHaveBeenCalled();
  });

  it.each([
    ["persona", "velto:persona"],
    ["summon", "velto:summon"],
    ["anything", "velto:summon"],
  ])("turns the command %s into %s with {ext: true}", async (cmd, event) => {
    const frame = await mount();
    const heard = vi.fn();
    window.addEventListener(event, heard);
    fromFrame(frame, { type: "velto-cmd", cmd });
    window.removeEventListener(event, heard);
    expect(heard).toHaveBeenCalledTimes(1);
    expect((heard.mock.calls[0][0] as CustomEvent).detail).toEqual({ ext: true });
  });

  it("keeps the last 10 text messages of the Studio chat apart from the companion's seat and tells the App", async () => {
    localStorage.setItem(COMPANION_CHAT_KEY, "studio");
    const frame = await mount();
    const heard = vi.fn();
    window.addEventListener("velto:ext-chat", heard);
    const messages = [
      ...Array.from({ length: 12 }, (_, i) => ({ role: i % 2 ? "assistant" : "user", content: `line ${i}` })),
      { role: "user", content: { parts: [] } },
      null,
    ];
    fromFrame(frame, { type: "velto-ext-chat", messages });
    window.removeEventListener("velto:ext-chat", heard);
    expect(localStorage.getItem(COMPANION_CHAT_KEY)).toBe("studio");
    const stored = JSON.parse(localStorage.getItem(STUDIO_CHAT_RECORD_KEY)!);
    expect(stored.messages).toHaveLength(10);
    expect(stored.messages[0].content).toBe("line 2");
    expect(stored.messages[9].content).toBe("line 11");
    expect(heard).toHaveBeenCalledTimes(1);
  });

  it("removes everything on unmount: no posts, no listener, no key calls for frames", async () => {
    session.token = "tok-1";
    const frame = await mount();
    expect((window as unknown as Record<string, unknown>)[STUDIO_KEY_BRIDGE]).toBeTruthy();
    await act(async () => root.unmount());
    posted = [];
    document.documentElement.className = "";
    await settle(11 * 60_000);
    const heard = vi.fn();
    window.addEventListener("velto:summon", heard);
    fromFrame(frame, { type: "velto-cmd", cmd: "summon" });
    window.removeEventListener("velto:summon", heard);
    expect(posted).toEqual([]);
    expect(heard).not.toHaveBeenCalled();
    expect((window as unknown as Record<string, unknown>)[STUDIO_KEY_BRIDGE]).toBeUndefined();
    root = createRoot(host);
  });
});

describe("studioAccount", () => {
  it.each([
    ["krea", "studio-krea"],
    ["hi3d", "studio-hi3d"],
  ])("names the credential account of %s", (service, account) => {
    expect(studioAccount(service)).toBe(account);
  });

  it.each(["anthropic", "local-api-token", "../krea", ""])("refuses %j, which is no Studio service", (service) => {
    expect(() => studioAccount(service)).toThrow(/no Studio key/);
  });
});
