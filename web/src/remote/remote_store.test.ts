import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { FakeShell } from "../bridge/test_shell";
import { freshBrowserState, installEmbeddingShell, uninstallShell } from "../testing/memory_standin";
import {
  REMOTE_BLOCK_UNCONFIRMED_TEXT,
  REMOTE_BLOCKING_TEXT,
  REMOTE_BUSY_TEXT,
  REMOTE_CANCELLED_TEXT,
  REMOTE_MEMORY_CHANGED_TEXT,
  REMOTE_MEMORY_PREAMBLE,
  REMOTE_OUTSIDE_SHELL_TEXT,
  REMOTE_RECOVERED_TEXT,
  REMOTE_RECOVERY_FAILED_TEXT,
} from "./texts";

// Remote commands wait until the test answers them, one call at a time.
const ON_DEMAND = [
  "start_remote_server",
  "restart_remote_server",
  "stop_remote_server",
  "remote_server_status",
  "revoke_remote_memory",
] as const;
type OnDemand = (typeof ON_DEMAND)[number];

interface PendingCall {
  args: Record<string, unknown>;
  resolve(value?: unknown): void;
  reject(error: unknown): void;
}

let shell: FakeShell;
let queued: Map<string, PendingCall[]>;
let waiting: Map<string, ((call: PendingCall) => void)[]>;

function nextCall(cmd: OnDemand): Promise<PendingCall> {
  const call = queued.get(cmd)?.shift();
  if (call) return Promise.resolve(call);
  return new Promise((resolve) => waiting.set(cmd, [...(waiting.get(cmd) ?? []), resolve]));
}
function callsOf(cmd: string) {
  return shell.calls.filter((call) => call.cmd === cmd);
}

const STARTED = {
  port: 11435,
  passcode: "482913",
  passcodeExpiresAt: 1_900_000_000,
  lanUrl: "http://192.168.1.20:11435",
  mobileUrl: "http://192.168.1.20:11435/mobile",
  permissions: { filesystem: true, downloads: "yes", shell: 1 },
};

// A fresh module tree per case: the real memory store (in a fresh browser
// database) and the remote store that watches it.
let useRemoteStore: (typeof import("./index"))["useRemoteStore"];
let memory: () => import("../memory").MemoryState;
let ids: { shared: string; sensitive: string; scoped: string };

beforeEach(async () => {
  freshBrowserState();
  vi.spyOn(console, "log").mockImplementation(() => {});
  vi.spyOn(console, "warn").mockImplementation(() => {});
  vi.spyOn(console, "error").mockImplementation(() => {});
  queued = new Map();
  waiting = new Map();
  shell = await installEmbeddingShell(null, {
    remote_qr_code: () => ({ qr_png_base64: "UVI=" }),
    set_remote_permissions: () => null,
    set_chat_workspace_override: () => {
      throw "set_chat_workspace_override is not available in this version yet.";
    },
  });
  for (const cmd of ON_DEMAND) {
    shell.handlers[cmd] = (args) =>
      new Promise((resolve, reject) => {
        const call = { args, resolve, reject };
        const waiter = waiting.get(cmd)?.shift();
        if (waiter) waiter(call);
        else queued.set(cmd, [...(queued.get(cmd) ?? []), call]);
      });
  }
  const memoryModule = await import("../memory");
  await memoryModule.whenMemoryHydrated();
  memory = () => memoryModule.useMemoryStore.getState();
  ids = {
    shared: memory().addMemory({ type: "user", title: "Units", content: "Prefers metric units" }),
    sensitive: memory().addMemory({ type: "user", content: "Has a cat", sensitive: true }),
    scoped: memory().addMemory({ type: "project", content: "Works on the parser", scope: "proj-a" }),
  };
  ({ useRemoteStore } = await import("./index"));
});

afterEach(() => {
  uninstallShell();
  vi.restoreAllMocks();
});

async function startRunning() {
  const start = useRemoteStore.getState().startServer("llama3:8b", "Be brief.");
  (await nextCall("start_remote_server")).resolve(STARTED);
  await start;
}

describe("starting and stopping", () => {
  it("starts with the remembered context and shows the pass code and QR code", async () => {
    await startRunning();
    const state = useRemoteStore.getState();
    const args = callsOf("start_remote_server")[0].args;
    expect(args).toMatchObject({ model: "llama3:8b", backendKind: "ollama" });
    // Only the shared memory goes to the phone.
    const prompt = String(args.systemPrompt);
    expect(prompt.startsWith("Be brief.\n\n" + REMOTE_MEMORY_PREAMBLE + "\n<remembered_context>\n")).toBe(true);
    expect(prompt).toContain("- Units: Prefers metric units");
    expect(prompt).not.toMatch(/cat|parser/);
    expect(state).toMatchObject({ enabled: true, loading: false, error: null, passcode: "482913", qrVisible: true });
    expect(state.permissions).toEqual({ filesystem: true, downloads: false, process_control: false, shell: false });
    await expect.poll(() => useRemoteStore.getState().qrPngBase64).toBe("UVI=");
  });

  it("a command this build does not have leaves its text as the error and nothing running", async () => {
    const start = useRemoteStore.getState().restart("llama3:8b", "");
    (await nextCall("restart_remote_server")).reject("restart_remote_server is not available in this version yet.");
    await expect(start).rejects.toThrow("restart_remote_server is not available in this version yet.");
    expect(useRemoteStore.getState()).toMatchObject({
      enabled: false,
      loading: false,
      qrVisible: false,
      error: "restart_remote_server is not available in this version yet.",
    });
  });

  it("refuses a second start while one runs, and any start while a stop runs", async () => {
    const first = useRemoteStore.getState().startServer(null, "");
    await expect(useRemoteStore.getState().startServer(null, "")).rejects.toThrow(REMOTE_BUSY_TEXT);
    (await nextCall("start_remote_server")).resolve(STARTED);
    await first;
    const stop = useRemoteStore.getState().stopServer();
    await expect(useRemoteStore.getState().restart(null, "")).rejects.toThrow(REMOTE_BUSY_TEXT);
    (await nextCall("stop_remote_server")).resolve();
    expect(await stop).toBe(true);
    expect(callsOf("start_remote_server")).toHaveLength(1);
    expect(callsOf("restart_remote_server")).toHaveLength(0);
  });

  it("a stop during the backend's start cancels the start and leaves the server stopped", async () => {
    const start = useRemoteStore.getState().startServer("llama3:8b", "");
    const starting = await nextCall("start_remote_server");
    const stop = useRemoteStore.getState().stopServer();
    expect(useRemoteStore.getState()).toMatchObject({ loading: true, qrVisible: false });
    // The stop waits for the start to come back before it stops the server.
    await Promise.resolve();
    expect(callsOf("stop_remote_server")).toHaveLength(0);
    starting.resolve(STARTED);
    await expect(start).rejects.toThrow(REMOTE_CANCELLED_TEXT);
    (await nextCall("stop_remote_server")).resolve();
    expect(await stop).toBe(true);
    expect(useRemoteStore.getState()).toMatchObject({ enabled: false, loading: false, passcode: "", qrVisible: false, error: null });
  });

  it("a stop before the start has read memories cancels it before the server is asked", async () => {
    const start = useRemoteStore.getState().startServer(null, "");
    const stop = useRemoteStore.getState().stopServer();
    await expect(start).rejects.toThrow(REMOTE_CANCELLED_TEXT);
    (await nextCall("stop_remote_server")).resolve();
    expect(await stop).toBe(true);
    expect(callsOf("start_remote_server")).toHaveLength(0);
    expect(useRemoteStore.getState().enabled).toBe(false);
  });

  it("a failed stop keeps its text and answers false", async () => {
    await startRunning();
    const stop = useRemoteStore.getState().stopServer();
    (await nextCall("stop_remote_server")).reject("stop_remote_server: the server did not answer");
    expect(await stop).toBe(false);
    expect(useRemoteStore.getState()).toMatchObject({
      enabled: true,
      loading: false,
      error: "stop_remote_server: the server did not answer",
    });
  });

  it("outside the desktop shell nothing starts and the store says why", async () => {
    shell.uninstall();
    await expect(useRemoteStore.getState().startServer(null, "")).rejects.toThrow(REMOTE_OUTSIDE_SHELL_TEXT);
    expect(useRemoteStore.getState()).toMatchObject({ enabled: false, loading: false, error: REMOTE_OUTSIDE_SHELL_TEXT });
    await useRemoteStore.getState().startTunnel();
    expect(useRemoteStore.getState().tunnelLoading).toBe(false);
  });
});

describe("memory block", () => {
  const edits: [string, boolean, () => void][] = [
    ["adding a new memory", false, () => memory().addMemory({ type: "user", content: "Lives in Oslo" })],
    ["editing a shared memory", true, () => memory().updateMemory(ids.shared, { content: "Prefers imperial units" })],
    ["removing a shared memory", true, () => memory().removeMemory(ids.shared)],
    ["marking a shared memory sensitive", true, () => memory().updateMemory(ids.shared, { sensitive: true })],
    ["editing a sensitive memory", false, () => memory().updateMemory(ids.sensitive, { content: "Has two cats" })],
    ["editing a scoped memory", false, () => memory().updateMemory(ids.scoped, { content: "Works on the lexer" })],
  ];

  it.each(edits)("%s while the server runs: blocks %s", async (_name, blocks, edit) => {
    await startRunning();
    edit();
    if (!blocks) {
      expect(useRemoteStore.getState()).toMatchObject({ error: null, memoryNotice: null, qrVisible: true });
      expect(callsOf("revoke_remote_memory")).toHaveLength(0);
      return;
    }
    expect(useRemoteStore.getState()).toMatchObject({
      error: REMOTE_BLOCKING_TEXT,
      memoryNotice: REMOTE_BLOCKING_TEXT,
      qrVisible: false,
    });
    (await nextCall("revoke_remote_memory")).resolve();
    await expect.poll(() => useRemoteStore.getState().error).toBe(REMOTE_MEMORY_CHANGED_TEXT);
    expect(useRemoteStore.getState().memoryNotice).toBe(REMOTE_MEMORY_CHANGED_TEXT);
  });

  it("a change of the memory settings blocks; nothing blocks while the server is stopped", async () => {
    memory().updateMemorySettings({ maxMemoriesInPrompt: 3 });
    memory().updateMemory(ids.shared, { content: "Prefers imperial units" });
    expect(useRemoteStore.getState().error).toBeNull();
    await startRunning();
    memory().updateMemorySettings({ maxMemoriesInPrompt: 5 });
    expect(useRemoteStore.getState().error).toBe(REMOTE_BLOCKING_TEXT);
  });

  it.each([
    ["revoking fails: the server is stopped", 1, REMOTE_MEMORY_CHANGED_TEXT, false],
    ["revoking and stopping fail", 2, REMOTE_BLOCK_UNCONFIRMED_TEXT, true],
  ] as const)("%s", async (_name, failures, expected, stillEnabled) => {
    await startRunning();
    memory().removeMemory(ids.shared);
    (await nextCall("revoke_remote_memory")).reject("revoke_remote_memory is not available in this version yet.");
    const stop = await nextCall("stop_remote_server");
    if (failures === 2) stop.reject("stop_remote_server: busy");
    else stop.resolve();
    await expect.poll(() => useRemoteStore.getState().error).toBe(expected);
    expect(useRemoteStore.getState()).toMatchObject({ memoryNotice: expected, enabled: stillEnabled });
  });

  it("a memory change during the backend's start fails the start and blocks the new server", async () => {
    const start = useRemoteStore.getState().startServer("llama3:8b", "");
    const starting = await nextCall("start_remote_server");
    memory().removeMemory(ids.shared);
    // The change blocked the starting server at once, in the chain.
    (await nextCall("revoke_remote_memory")).resolve();
    starting.resolve(STARTED);
    (await nextCall("revoke_remote_memory")).resolve();
    await expect(start).rejects.toThrow(REMOTE_MEMORY_CHANGED_TEXT);
    expect(useRemoteStore.getState()).toMatchObject({
      enabled: true,
      loading: false,
      passcode: "",
      error: REMOTE_MEMORY_CHANGED_TEXT,
    });
  });

  it("a start waits for a running block before it reads memories", async () => {
    await startRunning();
    memory().removeMemory(ids.shared);
    const revoke = await nextCall("revoke_remote_memory");
    const stop = useRemoteStore.getState().stopServer();
    (await nextCall("stop_remote_server")).resolve();
    // The stop waits for the chain too.
    await Promise.resolve();
    expect(useRemoteStore.getState().loading).toBe(true);
    revoke.resolve();
    expect(await stop).toBe(true);
    const start = useRemoteStore.getState().startServer(null, "");
    (await nextCall("start_remote_server")).resolve(STARTED);
    await start;
    expect(useRemoteStore.getState()).toMatchObject({ enabled: true, memoryNotice: null, error: null });
  });
});

describe("status", () => {
  it.each([
    ["the stop succeeds", true, REMOTE_RECOVERED_TEXT, null],
    ["the stop fails", false, REMOTE_RECOVERY_FAILED_TEXT, REMOTE_RECOVERY_FAILED_TEXT],
  ] as const)("an unfinished lifecycle is stopped when %s", async (_name, stopWorks, notice, error) => {
    const refresh = useRemoteStore.getState().refreshStatus();
    (await nextCall("remote_server_status")).resolve({ running: true, passcode: "111111", lifecycleBusy: true });
    const stop = await nextCall("stop_remote_server");
    expect(useRemoteStore.getState()).toMatchObject({ enabled: true, passcode: "", qrVisible: false, loading: true });
    if (stopWorks) stop.resolve();
    else stop.reject("stop_remote_server: busy");
    await refresh;
    expect(useRemoteStore.getState()).toMatchObject({ memoryNotice: notice, error, loading: false, enabled: !stopWorks });
  });

  it("a server this page did not know about is blocked; a known one is only read", async () => {
    const running = { running: true, port: 11436, passcode: "222222", tunnelActive: true, tunnelUrl: "https://x.trycloudflare.com", permissions: { shell: true } };
    let refresh = useRemoteStore.getState().refreshStatus();
    (await nextCall("remote_server_status")).resolve(running);
    await refresh;
    expect(useRemoteStore.getState()).toMatchObject({ enabled: true, port: 11436, tunnelActive: true, error: REMOTE_BLOCKING_TEXT });
    expect(useRemoteStore.getState().permissions.shell).toBe(true);
    (await nextCall("revoke_remote_memory")).resolve();
    await expect.poll(() => useRemoteStore.getState().error).toBe(REMOTE_MEMORY_CHANGED_TEXT);

    refresh = useRemoteStore.getState().refreshStatus();
    (await nextCall("remote_server_status")).resolve(running);
    await refresh;
    expect(callsOf("revoke_remote_memory")).toHaveLength(1);
  });

  it("a status read is skipped while loading and dropped when a stop began meanwhile", async () => {
    const start = useRemoteStore.getState().startServer(null, "");
    await useRemoteStore.getState().refreshStatus();
    expect(callsOf("remote_server_status")).toHaveLength(0);
    (await nextCall("start_remote_server")).resolve(STARTED);
    await start;

    const refresh = useRemoteStore.getState().refreshStatus();
    const read = await nextCall("remote_server_status");
    const stop = useRemoteStore.getState().stopServer();
    read.resolve({ running: true, passcode: "999999" });
    await refresh;
    expect(useRemoteStore.getState().passcode).not.toBe("999999");
    (await nextCall("stop_remote_server")).resolve();
    await stop;
  });
});

describe("dispatch", () => {
  it("deleting the dispatched conversation leaves Remote Access stopped and undispatched", async () => {
    const dispatch = useRemoteStore.getState().dispatch("conv-1", "llama3:8b", "");
    (await nextCall("start_remote_server")).resolve(STARTED);
    await dispatch;
    expect(useRemoteStore.getState()).toMatchObject({ enabled: true, dispatchedConversationId: "conv-1" });

    const undispatch = useRemoteStore.getState().undispatch();
    (await nextCall("stop_remote_server")).resolve();
    await undispatch;
    expect(useRemoteStore.getState()).toMatchObject({ enabled: false, dispatchedConversationId: null, error: null });
    expect(callsOf("set_chat_workspace_override")[0].args).toEqual({ chatId: "__remote__", path: null });
  });

  it("dispatching again stops the running server first; a failed start clears the dispatch", async () => {
    const first = useRemoteStore.getState().dispatch("conv-1", null, "");
    (await nextCall("start_remote_server")).resolve(STARTED);
    await first;
    const second = useRemoteStore.getState().dispatch("conv-2", null, "");
    (await nextCall("stop_remote_server")).resolve();
    (await nextCall("start_remote_server")).reject("start_remote_server: port 11435 is in use");
    await expect(second).rejects.toThrow("start_remote_server: port 11435 is in use");
    expect(useRemoteStore.getState()).toMatchObject({
      enabled: false,
      dispatchedConversationId: null,
      error: "start_remote_server: port 11435 is in use",
    });
  });
});

describe("codes, permissions and tunnel", () => {
  it("a new pass code expires in five minutes and brings a new QR code", async () => {
    shell.handlers.regenerate_remote_token = () => "654321";
    shell.handlers.remote_connected_devices = () => [{ id: "d1", ip: "192.168.1.5", user_agent: "Phone" }];
    useRemoteStore.setState({ qrVisible: true });
    const before = Math.floor(Date.now() / 1000);
    await useRemoteStore.getState().regenerateToken();
    const state = useRemoteStore.getState();
    expect(state.passcode).toBe("654321");
    expect(state.passcodeExpiresAt - before).toBeGreaterThanOrEqual(300);
    expect(state.passcodeExpiresAt - before).toBeLessThanOrEqual(301);
    expect(state.qrPngBase64).toBe("UVI=");
    // A connected device hides the QR code.
    expect(state).toMatchObject({ connectedDevices: [{ id: "d1" }], qrVisible: false });
  });

  it("permissions are on only when exactly true, and missing input turns all off", async () => {
    await useRemoteStore.getState().setPermissions({ filesystem: true, shell: "true" as unknown as boolean });
    await useRemoteStore.getState().setPermissions(null);
    expect(callsOf("set_remote_permissions").map((call) => call.args.permissions)).toEqual([
      { filesystem: true, downloads: false, process_control: false, shell: false },
      { filesystem: false, downloads: false, process_control: false, shell: false },
    ]);
  });

  it("the tunnel stores its address, and a failure clears the loading flags", async () => {
    shell.handlers.start_tunnel = () => "https://quiet-river.trycloudflare.com";
    shell.handlers.stop_tunnel = () => null;
    await useRemoteStore.getState().startTunnel();
    expect(useRemoteStore.getState()).toMatchObject({ tunnelActive: true, tunnelUrl: "https://quiet-river.trycloudflare.com", tunnelLoading: false });
    await useRemoteStore.getState().stopTunnel();
    expect(useRemoteStore.getState()).toMatchObject({ tunnelActive: false, tunnelUrl: "" });

    shell.handlers.start_tunnel = () => {
      throw "start_tunnel is not available in this version yet.";
    };
    useRemoteStore.setState({ awaitingTunnel: true });
    await useRemoteStore.getState().startTunnel();
    expect(useRemoteStore.getState()).toMatchObject({
      tunnelActive: false,
      tunnelLoading: false,
      awaitingTunnel: false,
      error: "start_tunnel is not available in this version yet.",
    });
  });
});
