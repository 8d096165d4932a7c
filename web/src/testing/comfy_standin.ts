// Test-only: starts the stand-in ComfyUI for a Vitest file and routes the
// page's "/comfyui" requests (how the page reaches ComfyUI outside the shell)
// to it. Nothing outside *.test.ts files imports this module.
import { afterAll, afterEach, beforeAll, beforeEach, vi } from "vitest";
import { startStandin, type Standin } from "./standin";
import { resetBridgeForTests } from "../bridge/backend";
import { resetComfyCachesForTests } from "../comfy/catalogue";

export interface ComfyStandin {
  readonly standin: Standin;
  readonly wsUrl: string;
  /** POSTs to one of the stand-in's test controls. */
  control(path: string, body?: unknown): Promise<unknown>;
  /** Every API request the stand-in saw so far. */
  requestLog(): Promise<{ method: string; path: string; body: string }[]>;
  realFetch: typeof fetch;
}

export function useComfyStandin(): ComfyStandin {
  const realFetch = globalThis.fetch;
  let standin: Standin | undefined;
  const fixture: ComfyStandin = {
    get standin() {
      if (!standin) throw new Error("the stand-in ComfyUI is not running");
      return standin;
    },
    get wsUrl() {
      return `ws://127.0.0.1:${fixture.standin.port}/ws`;
    },
    async control(path, body = {}) {
      const response = await realFetch(fixture.standin.url + path, { method: "POST", body: JSON.stringify(body) });
      return response.json();
    },
    async requestLog() {
      return (await (await realFetch(fixture.standin.url + "/__log")).json()) as { method: string; path: string; body: string }[];
    },
    realFetch,
  };
  beforeAll(async () => {
    standin = await startStandin("comfyui/api_server.py");
  });
  afterAll(async () => {
    await standin?.stop();
  });
  beforeEach(() => {
    resetBridgeForTests();
    resetComfyCachesForTests();
    vi.stubGlobal("fetch", (input: RequestInfo | URL, init?: RequestInit) => {
      const url = String(input);
      return realFetch(url.startsWith("/comfyui") ? fixture.standin.url + url.slice("/comfyui".length) : url, init);
    });
  });
  afterEach(async () => {
    vi.unstubAllGlobals();
    await fixture.control("/__state", { queue_running: [], queue_pending: [], prompt_status: null, refresh_failures: 0, devices: [], history: {}, listed_after: [], object_info: null, on_prompt: null, prompt_body: null });
    await fixture.control("/__ws/refuse", { refuse: false });
  });
  return fixture;
}

export async function waitFor<T>(read: () => T | undefined | false | null, what: string, timeoutMs = 5_000): Promise<T> {
  const deadline = Date.now() + timeoutMs;
  for (;;) {
    const value = read();
    if (value) return value;
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
    await new Promise((resolve) => setTimeout(resolve, 10));
  }
}
