// @vitest-environment node
// The ComfyUI client's WebSocket and multipart upload against the stand-in
// ComfyUI, as a plain browser page does it (no desktop shell). Node's own
// environment: the jsdom one cannot carry a real WebSocket or a multipart body.
import { WebSocket as NodeWebSocket } from "undici";
import { describe, expect, it } from "vitest";
import { useComfyStandin, waitFor } from "../testing/comfy_standin";
import {
  ComfyWebSocketClient,
  fetchComfyImageBase64,
  getImageUrl,
  submitWorkflow,
  uploadImage,
  type ComfyMessage,
} from "./index";

const comfy = useComfyStandin();
const control = comfy.control;
const requestLog = comfy.requestLog;

function client(clientId: string): ComfyWebSocketClient {
  return new ComfyWebSocketClient({ clientId, url: () => comfy.wsUrl, webSocket: NodeWebSocket as unknown as typeof WebSocket });
}

describe("progress WebSocket", () => {
  it("replays to a late listener the progress that arrived after its mark", async () => {
    const clientId = "kh-test-" + Math.random().toString(36).slice(2);
    const ws = client(clientId);
    try {
      await ws.connect();
      expect(ws.connected).toBe(true);
      const greeting: ComfyMessage[] = [];
      ws.on((message) => greeting.push(message), 0);
      await waitFor(() => greeting.some((m) => m.type === "status"), "ComfyUI's greeting");
      const mark = ws.mark();
      const promptId = await submitWorkflow({ "9": { class_type: "SaveImage", inputs: { filename_prefix: "kh" } } }, clientId);
      // Wait until the whole run has arrived before anyone listens.
      const early: ComfyMessage[] = [];
      const stopEarly = ws.on((message) => early.push(message), 0);
      await waitFor(() => early.some((m) => m.type === "executing"), "the end of the run");
      stopEarly();

      const late: ComfyMessage[] = [];
      ws.on((message) => late.push(message), mark);
      expect(late).toEqual([]); // replay waits for a microtask
      await Promise.resolve();
      expect(late.map((m) => m.type)).toEqual(["execution_start", "progress", "progress", "progress", "executing"]);
      expect(late.every((m) => (m.data as { prompt_id?: string }).prompt_id === promptId)).toBe(true);
    } finally {
      ws.disconnect();
    }
  });

  it("reconnects after ComfyUI drops the socket", async () => {
    const ws = client("kh-drop");
    try {
      await ws.connect();
      const statuses: ComfyMessage[] = [];
      ws.on((message) => message.type === "status" && statuses.push(message));
      await control("/__ws/close");
      await waitFor(() => statuses.length > 0 && ws.connected, "the socket to come back", 8_000);
    } finally {
      ws.disconnect();
    }
  });

  it("fails with the connection error when ComfyUI refuses the upgrade", async () => {
    await control("/__ws/refuse", { refuse: true });
    const ws = client("kh-refused");
    try {
      await expect(ws.connect()).rejects.toThrow("WebSocket connection error");
      expect(ws.connected).toBe(false);
    } finally {
      ws.disconnect();
      await control("/__ws/refuse", { refuse: false });
    }
  });
});

describe("uploads outside the shell", () => {
  it("posts a multipart form and answers the stored name", async () => {
    const file = new File([new Uint8Array([137, 80, 78, 71])], "my photo.heic", { type: "image/webp" });
    expect(await uploadImage(file)).toBe("my_photo.webp");
    const sent = (await requestLog()).filter((r) => r.path === "/upload/image").at(-1)!;
    expect(sent.body).toContain('name="overwrite"');
  });

  it("refuses an empty file before sending anything", async () => {
    await expect(uploadImage(new File([], "a.png"))).rejects.toThrow(
      "Failed to upload image: the source image is empty (0 bytes), it could not be read from ComfyUI.",
    );
  });
});

describe("output files", () => {
  it("reads a stored file through its encoded address as base64", async () => {
    const url = getImageUrl("kh out&1.png", "kh/sub", "output", 42);
    expect(url).toBe("/comfyui/view?filename=kh%20out%261.png&subfolder=kh%2Fsub&type=output&t=42");
    expect(atob(await fetchComfyImageBase64(url))).toBe("view:kh out&1.png");
  });

  it("reads data addresses directly, in slices that keep large files intact", async () => {
    const bytes = new Uint8Array(100_000).map((_, i) => (i * 7) % 256);
    const address = "data:application/octet-stream;base64," + Buffer.from(bytes).toString("base64");
    expect(await fetchComfyImageBase64(address)).toBe(Buffer.from(bytes).toString("base64"));
  });
});
