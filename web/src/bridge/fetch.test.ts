import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { backendCall, isNotAnswering, localFetch, localFetchStream, resetBridgeForTests, STREAM_CLOSE_GRACE_MS } from "./backend";
import { installFakeShell, type FakeShell } from "./test_shell";

let shell: FakeShell | null = null;
const realFetch = globalThis.fetch;

beforeEach(() => {
  resetBridgeForTests();
});
afterEach(() => {
  shell?.uninstall();
  shell = null;
  globalThis.fetch = realFetch;
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe("localFetch inside the shell", () => {
  it("a proxied 401 stays 401 without a direct retry", async () => {
    shell = installFakeShell({ proxy_localhost: () => Promise.reject("HTTP 401: no key") });
    const direct = vi.fn();
    globalThis.fetch = direct as unknown as typeof fetch;
    const response = await localFetch("http://127.0.0.1:8127/v1/models");
    expect(response.status).toBe(401);
    expect(await response.text()).toBe("no key");
    expect(direct).not.toHaveBeenCalled();
  });

  it("a refusal falls back to a direct fetch, and to a 500 with the proxy's text", async () => {
    shell = installFakeShell({ proxy_localhost: () => Promise.reject("host not allowed") });
    vi.spyOn(console, "warn").mockImplementation(() => {});
    globalThis.fetch = vi.fn(async () => new Response("direct", { status: 200 })) as unknown as typeof fetch;
    expect(await (await localFetch("http://10.0.0.5:1234/v1")).text()).toBe("direct");
    globalThis.fetch = vi.fn(async () => {
      throw new TypeError("Failed to fetch");
    }) as unknown as typeof fetch;
    const failed = await localFetch("http://10.0.0.5:1234/v1");
    expect(failed.status).toBe(500);
    expect(await failed.json()).toEqual({ error: "host not allowed" });
  });

  it("a loopback server that refused the connection is not fetched again directly", async () => {
    const refused = "proxy_localhost: Failed to connect to 127.0.0.1 port 8127 after 0 ms: Couldn't connect to server";
    shell = installFakeShell({ proxy_localhost: () => Promise.reject(refused) });
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    const direct = vi.fn(async () => new Response("direct"));
    globalThis.fetch = direct as unknown as typeof fetch;
    const response = await localFetch("http://127.0.0.1:8127/v1/models");
    expect(response.status).toBe(500);
    expect(await response.json()).toEqual({ error: refused });
    expect(isNotAnswering(response)).toBe(true);
    expect(direct).not.toHaveBeenCalled();
    expect(warn).not.toHaveBeenCalled();
    // A server on the network may be reachable from the web view when the backend is refused.
    const lan = await localFetch("http://10.0.0.5:1234/v1");
    expect(await lan.text()).toBe("direct");
    expect(isNotAnswering(lan)).toBe(false);
  });

  it("an abort sends cancel_proxy_call with its id; a late abort sends nothing", async () => {
    let fail!: (reason: string) => void;
    shell = installFakeShell({
      proxy_localhost: () => new Promise((_, reject) => (fail = reject)),
      cancel_proxy_call: () => {
        fail("cancelled");
        return null;
      },
    });
    const controller = new AbortController();
    const pending = localFetch("http://127.0.0.1:1/x", { signal: controller.signal });
    await Promise.resolve();
    await Promise.resolve();
    controller.abort();
    await expect(pending).rejects.toMatchObject({ name: "AbortError" });
    const cancel = shell.calls.find((c) => c.cmd === "cancel_proxy_call");
    const proxy = shell.calls.find((c) => c.cmd === "proxy_localhost");
    expect(cancel?.args.callId).toBe(proxy?.args.callId);

    const finished = new AbortController();
    shell.handlers.proxy_localhost = () => "ok";
    await localFetch("http://127.0.0.1:1/x", { signal: finished.signal });
    finished.abort();
    expect(shell.calls.filter((c) => c.cmd === "cancel_proxy_call")).toHaveLength(1);
  });
});

describe("localFetchStream", () => {
  function chunkedShell(script: (channel: { onmessage: ((m: unknown) => void) | null }) => Promise<unknown>): void {
    shell = installFakeShell({
      proxy_localhost_stream_chunked: (args) => script(args.onChunk as { onmessage: ((m: unknown) => void) | null }),
    });
  }

  it("loopback goes proxy first, LAN direct first", async () => {
    chunkedShell(async (channel) => {
      channel.onmessage!(new Uint8Array([104, 105]));
      channel.onmessage!(new Uint8Array(0));
    });
    const direct = vi.fn(async () => new Response("lan", { status: 200 }));
    globalThis.fetch = direct as unknown as typeof fetch;
    const local = await localFetchStream("http://127.0.0.1:8127/v1/chat");
    expect(await local.text()).toBe("hi");
    expect(direct).not.toHaveBeenCalled();
    const lan = await localFetchStream("http://192.168.1.9:8127/v1/chat");
    expect(await lan.text()).toBe("lan");
    expect(shell!.calls.filter((c) => c.cmd === "proxy_localhost_stream_chunked")).toHaveLength(1);
  });

  it("'sent nothing for 600 s' gives 504 first_reply_timeout", async () => {
    chunkedShell(() => Promise.reject("the server sent nothing for 600 s"));
    const response = await localFetchStream("http://127.0.0.1:8127/v1/chat");
    expect(response.status).toBe(504);
    expect(await response.json()).toEqual({ error: "the server sent nothing for 600 s", code: "first_reply_timeout" });
  });

  it("an error after the first piece errors the body", async () => {
    chunkedShell(async (channel) => {
      channel.onmessage!(new Uint8Array([1]));
      await new Promise((r) => setTimeout(r, 0));
      throw "connection reset";
    });
    const response = await localFetchStream("http://127.0.0.1:8127/v1/chat");
    expect(response.status).toBe(200);
    await expect(response.arrayBuffer()).rejects.toThrow("connection reset");
  });

  it("with no end message the stream closes after the grace period", async () => {
    vi.useFakeTimers();
    chunkedShell(async (channel) => {
      channel.onmessage!(new Uint8Array([7]));
      return null;
    });
    const response = await localFetchStream("http://127.0.0.1:8127/v1/chat");
    const body = response.arrayBuffer();
    await vi.advanceTimersByTimeAsync(STREAM_CLOSE_GRACE_MS);
    expect(new Uint8Array(await body)).toEqual(new Uint8Array([7]));
  });

  it("a reader that cancels ends the proxy stream, and chunks still on their way are dropped quietly", async () => {
    let channel!: { onmessage: ((m: unknown) => void) | null };
    let finish!: () => void;
    chunkedShell(async (given) => {
      channel = given;
      channel.onmessage!(new Uint8Array([1]));
      await new Promise<void>((resolve) => (finish = resolve));
    });
    shell!.handlers.cancel_proxy_stream = () => null;
    const response = await localFetchStream("http://127.0.0.1:8127/v1/chat");
    const reader = response.body!.getReader();
    expect((await reader.read()).value).toEqual(new Uint8Array([1]));
    await reader.cancel();
    expect(() => channel.onmessage!(new Uint8Array([2]))).not.toThrow();
    expect(() => channel.onmessage!(new Uint8Array(0))).not.toThrow();
    const proxied = shell!.calls.find((c) => c.cmd === "proxy_localhost_stream_chunked");
    expect(shell!.calls.filter((c) => c.cmd === "cancel_proxy_stream").map((c) => c.args.streamId)).toEqual([proxied?.args.streamId]);
    finish();
  });

  it("a channel failure falls back to buffering", async () => {
    shell = installFakeShell({ proxy_localhost_stream: () => new Uint8Array([111, 107]) });
    (window as unknown as { __VELTO_SHELL__: { Channel: unknown } }).__VELTO_SHELL__.Channel = function () {
      throw new Error("no channels");
    };
    vi.spyOn(console, "warn").mockImplementation(() => {});
    const response = await localFetchStream("http://127.0.0.1:8127/v1/chat");
    expect(await response.text()).toBe("ok");
  });
});

describe("backendCall outside the shell", () => {
  it("uses the route table", async () => {
    const seen: [string, RequestInit][] = [];
    globalThis.fetch = vi.fn(async (path: string, init: RequestInit) => {
      seen.push([path, init]);
      return new Response(JSON.stringify({ running: false }), { status: 200 });
    }) as unknown as typeof fetch;
    expect(await backendCall("ollama_search", { query: "a b" })).toEqual({ running: false });
    expect(seen[0][0]).toBe("/ollama-search?query=a+b");
    await backendCall("set_comfyui_port", { port: 1 });
    expect(seen[1][0]).toBe("/local-api/set-comfyui-port");
    expect(seen[1][1].method).toBe("POST");
    expect(seen[1][1].body).toBe('{"port":1}');
    // @ts-expect-error a name outside the command map is refused at run time too
    await expect(backendCall("nope")).rejects.toThrow("Unknown backend command: nope");
    globalThis.fetch = vi.fn(async () => new Response(JSON.stringify({ error: "boom" }), { status: 500 })) as unknown as typeof fetch;
    await expect(backendCall("comfyui_status")).rejects.toBe("boom");
  });
});
