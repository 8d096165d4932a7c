// The ComfyUI client's own rules: reconnect timing and replay through the
// shell's WebSocket bridge, choice-list shapes, file names and output lists,
// and ComfyUI not running as a state of its own.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installFakeShell, type FakeShell } from "../bridge/test_shell";
import { resetBridgeForTests } from "../bridge/backend";
import {
  choiceListFromSpec,
  ComfyWebSocketClient,
  getCheckpoints,
  getVAEModels,
  readComfyFolderLists,
  ensureImageFilename,
  extractComfyOutputFiles,
  pickDeviceVramBytes,
  REPLAY_BUFFER_SIZE,
  snapToVideoGrid,
  uploadImage,
} from "./index";

describe("WebSocket through the shell's bridge", () => {
  let shell: FakeShell;
  beforeEach(() => {
    resetBridgeForTests();
    vi.useFakeTimers();
  });
  afterEach(() => {
    vi.useRealTimers();
    shell?.uninstall();
  });

  it("retries a failing connect after 1, 2, 4 … up to 30 s and resets after success", async () => {
    let refuse = true;
    shell = installFakeShell({
      comfy_ws_connect: () => {
        if (refuse) throw "Command comfy_ws_connect is not built yet";
        return null;
      },
      comfy_ws_disconnect: () => null,
    });
    const ws = new ComfyWebSocketClient({ clientId: "kh-timers" });
    const attempts = () => shell.calls.filter((c) => c.cmd === "comfy_ws_connect").length;
    await expect(ws.connect()).rejects.toThrow("WebSocket connection error: Command comfy_ws_connect is not built yet");
    expect(shell.calls[0].args).toEqual({ clientId: "kh-timers" });

    const waits: number[] = [];
    for (let round = 0; round < 7; round++) {
      const before = attempts();
      const delay = ws.nextReconnectDelayMs;
      await vi.advanceTimersByTimeAsync(delay - 1);
      expect(attempts()).toBe(before);
      await vi.advanceTimersByTimeAsync(1);
      expect(attempts()).toBe(before + 1);
      waits.push(delay);
    }
    expect(waits).toEqual([1_000, 2_000, 4_000, 8_000, 16_000, 30_000, 30_000]);

    refuse = false;
    await vi.advanceTimersByTimeAsync(30_000);
    expect(ws.connected).toBe(true);
    expect(ws.nextReconnectDelayMs).toBe(1_000);

    // The bridge reporting a close brings one reconnect a second later.
    shell.emit("comfy-ws-closed");
    expect(ws.connected).toBe(false);
    const before = attempts();
    await vi.advanceTimersByTimeAsync(1_000);
    expect(attempts()).toBe(before + 1);
    expect(ws.connected).toBe(true);

    ws.disconnect();
    await vi.advanceTimersByTimeAsync(0);
    expect(shell.calls.at(-1)!.cmd).toBe("comfy_ws_disconnect");
  });

  it("shares one attempt between callers and stops retrying after disconnect", async () => {
    let release!: () => void;
    shell = installFakeShell({
      comfy_ws_connect: () => new Promise<void>((_, reject) => (release = () => reject("refused"))),
      comfy_ws_disconnect: () => null,
    });
    const ws = new ComfyWebSocketClient({ clientId: "kh-shared" });
    const first = ws.connect();
    const second = ws.connect();
    await vi.advanceTimersByTimeAsync(0);
    release();
    await expect(first).rejects.toThrow("refused");
    await expect(second).rejects.toThrow("refused");
    expect(shell.calls.filter((c) => c.cmd === "comfy_ws_connect")).toHaveLength(1);
    ws.disconnect();
    await vi.advanceTimersByTimeAsync(60_000);
    expect(shell.calls.filter((c) => c.cmd === "comfy_ws_connect")).toHaveLength(1);
  });

  it("numbers bridge messages, keeps the last 400 and replays after a mark", async () => {
    shell = installFakeShell({ comfy_ws_connect: () => null, comfy_ws_disconnect: () => null });
    const ws = new ComfyWebSocketClient({ clientId: "kh-buffer" });
    await ws.connect();
    const send = (value: number) => shell.emit("comfy-ws-message", JSON.stringify({ type: "progress", data: { value } }));
    send(0);
    shell.emit("comfy-ws-message", "not json");
    shell.emit("comfy-ws-message", JSON.stringify({ type: "no data" }));
    const mark = ws.mark();
    expect(mark).toBe(1);
    for (let value = 1; value <= REPLAY_BUFFER_SIZE + 50; value++) send(value);

    const sinceMark: number[] = [];
    ws.on((message) => sinceMark.push((message.data as { value: number }).value), mark);
    await Promise.resolve();
    // Only the newest 400 are kept: the first 50 after the mark are gone.
    expect(sinceMark).toHaveLength(REPLAY_BUFFER_SIZE);
    expect(sinceMark[0]).toBe(51);

    const stopped: number[] = [];
    const off = ws.on((message, sequence) => {
      stopped.push(sequence);
      if (stopped.length === 2) off();
    }, 0);
    await Promise.resolve();
    expect(stopped).toHaveLength(2);
    ws.disconnect();
  });
});

describe("choice lists", () => {
  it.each([
    { shape: "list of options first", spec: [["a.safetensors", "b.gguf"], { tooltip: "x" }], out: ["a.safetensors", "b.gguf"] },
    { shape: "COMBO with options", spec: ["COMBO", { options: ["a", 3, "b"] }], out: ["a", "b"] },
    { shape: "COMBO without options", spec: "COMBO", out: [] },
    { shape: "COMBO with an empty spec", spec: ["COMBO", {}], out: [] },
    { shape: "bare options object", spec: { options: ["x"] }, out: ["x"] },
    { shape: "a number input", spec: ["INT", { default: 1 }], out: [], unreadable: true },
    { shape: "null", spec: null, out: [], unreadable: true },
  ])("$shape", ({ spec, out, unreadable }) => {
    const errors = vi.spyOn(console, "error").mockImplementation(() => {});
    expect(choiceListFromSpec(spec, "Node", "field")).toEqual(out);
    const logged = errors.mock.calls.some(([line]) => String(line).includes("comfyui.combo_unreadable"));
    expect(logged).toBe(Boolean(unreadable));
    errors.mockRestore();
  });
});

describe("file names and outputs", () => {
  it.each([
    ["photo.JPG", "image/jpeg", "photo.JPG"],
    ["/tmp/dir/shot.webp", "", "shot.webp"],
    ["my picture (1).heic", "image/jpeg", "my_picture_1_.jpg"],
    ["", "image/tiff", "kh_input.tiff"],
    ["clip", "application/octet-stream", "clip.png"],
    ["x".repeat(100) + ".avif", "image/webp", "x".repeat(64) + ".webp"],
  ])("ensureImageFilename(%j, %j) → %j", (name, type, out) => {
    expect(ensureImageFilename(name, type)).toBe(out);
  });

  it("lists every named file in a history record's outputs, marking audio", () => {
    const outputs = {
      "9": { images: [{ filename: "a.png", subfolder: "kh", type: "output" }, { filename: 5 }] },
      "12": { gifs: [{ filename: "v.mp4" }], text: ["not a file"] },
      "15": { audio: [{ filename: "song.FLAC", type: "temp" }] },
    };
    expect(extractComfyOutputFiles(outputs)).toEqual([
      { filename: "a.png", subfolder: "kh", type: "output" },
      { filename: "v.mp4", subfolder: "", type: "output" },
      { filename: "song.FLAC", subfolder: "", type: "temp", mediaType: "audio" },
    ]);
    expect(extractComfyOutputFiles(null)).toEqual([]);
  });

  it("picks the largest graphics memory, skipping CPU devices unless memory is unified", () => {
    const devices = [
      { name: "cpu", type: "cpu", vram_total: 64 },
      { name: "cpu: host", type: "other", vram_total: 48 },
      { name: "cuda:0", type: "cuda", vram_total: 12 },
      { name: "cuda:1", type: "cuda", vram_total: "x" },
    ];
    expect(pickDeviceVramBytes(devices)).toBe(12);
    expect(pickDeviceVramBytes(devices, { unifiedMemory: true })).toBe(64);
    expect(pickDeviceVramBytes([{ type: "cpu", vram_total: 8 }])).toBeNull();
  });

  it("snaps video sizes to the 16-pixel grid", () => {
    expect(snapToVideoGrid(832, 479)).toEqual({ width: 832, height: 480 });
    expect(snapToVideoGrid(1000, 7)).toEqual({ width: 1008, height: 16 });
  });
});

describe("uploads inside the shell", () => {
  let shell: FakeShell;
  afterEach(() => shell?.uninstall());

  it("sends the bytes through the backend and reads the stored name", async () => {
    resetBridgeForTests();
    shell = installFakeShell({ comfy_upload_image: () => JSON.stringify({ name: "stored.png" }) });
    const file = new File([new Uint8Array([1, 2, 3])], "input.bin", { type: "" });
    expect(await uploadImage(file)).toBe("stored.png");
    expect(shell.calls[0].args).toEqual({
      url: "http://localhost:8188/upload/image",
      filename: "input.png",
      contentType: "image/png",
      fileBytes: new Uint8Array([1, 2, 3]),
    });
    shell.handlers.comfy_upload_image = () => {
      throw "ComfyUI answered HTTP 500";
    };
    await expect(uploadImage(file)).rejects.toThrow("Failed to upload image: ComfyUI answered HTTP 500");
  });
});

describe("ComfyUI not running", () => {
  const REFUSED = "proxy_localhost: Failed to connect to localhost port 8188 after 0 ms: Couldn't connect to server";
  let shell: FakeShell;
  const realFetch = globalThis.fetch;
  afterEach(() => {
    shell?.uninstall();
    globalThis.fetch = realFetch;
    vi.restoreAllMocks();
  });

  it("is said as such, logged once per change at info, and never fetched directly", async () => {
    resetBridgeForTests();
    let answer: () => unknown = () => Promise.reject(REFUSED);
    shell = installFakeShell({ proxy_localhost: () => answer() });
    const direct = vi.fn();
    globalThis.fetch = direct as unknown as typeof fetch;
    const errors = vi.spyOn(console, "error").mockImplementation(() => {});
    const lines = vi.spyOn(console, "log").mockImplementation(() => {});
    const logged = (msg: string) => lines.mock.calls.filter(([line]) => JSON.parse(String(line)).msg === msg).length;

    await expect(getCheckpoints()).rejects.toThrow("ComfyUI is not running on localhost:8188.");
    expect(await getVAEModels()).toEqual([]);
    expect(await readComfyFolderLists()).toEqual({});
    expect(direct).not.toHaveBeenCalled();
    expect(errors).not.toHaveBeenCalled();
    expect(logged("comfyui.not_running")).toBe(1);

    answer = () => JSON.stringify({ VAELoader: { input: { required: { vae_name: [["ae.safetensors"]] } } } });
    expect(await getVAEModels()).toEqual(["ae.safetensors"]);
    expect(await getVAEModels()).toEqual(["ae.safetensors"]);
    expect(logged("comfyui.answering")).toBe(1);

    // A status ComfyUI did answer is still reported with that status.
    answer = () => Promise.reject("HTTP 500: boom");
    await expect(getCheckpoints()).rejects.toThrow("ComfyUI /object_info/CheckpointLoaderSimple failed (HTTP 500)");
    expect(logged("comfyui.not_running")).toBe(1);
  });
});
