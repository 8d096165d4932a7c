// The ComfyUI client's HTTP side against the stand-in ComfyUI, outside the
// desktop shell.
import { describe, expect, it, vi } from "vitest";
import { useComfyStandin } from "../testing/comfy_standin";
import {
  abandonPrompt,
  getCheckpoints,
  isPromptQueued,
  getHistory,
  getSystemVRAM,
  readComfyFolderLists,
  refreshComfyModels,
  submitWorkflow,
  sweepOrphanedKhJobs,
} from "./index";

const comfy = useComfyStandin();
const control = comfy.control;
const requestLog = comfy.requestLog;
const realFetch = comfy.realFetch;

describe("workflow submission", () => {
  it("salts every filename prefix", async () => {
    await submitWorkflow(
      {
        "1": { class_type: "SaveImage", inputs: { filename_prefix: "kh_image" } },
        "2": { class_type: "SaveAnimatedWEBP", inputs: { filename_prefix: "kh_video", fps: 8 } },
        "3": { class_type: "VAEDecode", inputs: {} },
      },
      "kh-salt",
    );
    const sent = JSON.parse((await requestLog()).filter((r) => r.path === "/prompt").at(-1)!.body);
    expect(sent.client_id).toBe("kh-salt");
    expect(sent.prompt["1"].inputs.filename_prefix).toMatch(/^kh_image_[a-z0-9]{6}$/);
    expect(sent.prompt["2"].inputs.filename_prefix).toMatch(/^kh_video_[a-z0-9]{6}$/);
    expect(sent.prompt["2"].inputs.fps).toBe(8);
    expect(sent.prompt["3"].inputs).toEqual({});
  });

  it("raises ComfyUI's node errors as one readable text", async () => {
    await expect(
      submitWorkflow({ "4": { class_type: "Reject", inputs: {} } }, "kh-reject"),
    ).rejects.toThrow(
      "ComfyUI rejected workflow: Prompt outputs failed validation | Node 4 (Reject): Value not in list (ckpt_name: 'missing.safetensors'), Required input is missing",
    );
  });

  it.each([
    { status: 500, body: "", text: "ComfyUI rejected workflow: HTTP 500" },
    { status: 400, body: "<html>" + "x".repeat(600), text: "ComfyUI rejected workflow: <html>" + "x".repeat(494) },
    { status: 200, body: "{}", text: "ComfyUI accepted the workflow but returned no prompt_id." },
  ])("answers $status with body of $body.length characters", async ({ status, body, text }) => {
    await control("/__state", { prompt_status: status, prompt_body: body });
    await expect(submitWorkflow({}, "kh-x")).rejects.toThrow(text);
  });
});

describe("queue", () => {
  const entry = (id: string, clientId?: string) => [1, id, {}, clientId === undefined ? {} : { client_id: clientId }, []];

  it("sweeps other pages' jobs and leaves ours and other tools' alone", async () => {
    await control("/__state", {
      queue_running: [entry("run-other-page", "kh-other")],
      queue_pending: [
        entry("mine", "kh-me"),
        entry("other-page", "kh-other"),
        entry("other-tool", "4f1c-browser"),
        entry("no-client"),
      ],
    });
    expect(await sweepOrphanedKhJobs("kh-me")).toBe(2);
    const queue = (await (await realFetch(comfy.standin.url + "/queue")).json()) as { queue_pending: unknown[][] };
    expect(queue.queue_pending.map((e) => e[1])).toEqual(["mine", "other-tool", "no-client"]);
    const paths = (await requestLog()).map((r) => `${r.method} ${r.path}`);
    expect(paths).toContain("POST /interrupt");
  });

  it("abandons a running prompt by deleting and interrupting it, and reads history records", async () => {
    await control("/__state", {
      queue_running: [entry("running", "kh-me")],
      queue_pending: [entry("waiting", "kh-me")],
      history: { done: { outputs: { "9": { images: [{ filename: "a.png" }] } } } },
    });
    const interrupts = async () => (await requestLog()).filter((r) => r.path === "/interrupt").length;
    const before = await interrupts();
    expect(await isPromptQueued("waiting")).toBe(true);
    expect(await isPromptQueued("elsewhere")).toBe(false);
    await abandonPrompt("waiting");
    expect(await isPromptQueued("waiting")).toBe(false);
    expect(await interrupts()).toBe(before);
    await abandonPrompt("running");
    expect(await interrupts()).toBe(before + 1);
    expect(await getHistory("done")).toEqual({ outputs: { "9": { images: [{ filename: "a.png" }] } } });
    expect(await getHistory("unknown")).toBeNull();
  });

  it("answers 0 and nothing when ComfyUI is gone", async () => {
    vi.stubGlobal("fetch", () => Promise.reject(new TypeError("fetch failed")));
    expect(await sweepOrphanedKhJobs("kh-me")).toBe(0);
    expect(await getHistory("abc")).toBeNull();
  });
});

describe("catalogue and status", () => {
  it("reads folder lists from the loader nodes, leaving out folders whose nodes are missing", async () => {
    const folders = await readComfyFolderLists();
    expect(folders.checkpoints).toEqual(["sd15.safetensors", "sdxl_base.safetensors"]);
    expect(folders.diffusion_models).toEqual(["flux1-dev.safetensors"]);
    expect(folders.text_encoders).toEqual([]);
    expect(folders.loras).toEqual(["detail.safetensors"]);
    expect(folders.upscale_models).toEqual([]);
    expect(folders).not.toHaveProperty("clip_vision");
  });

  it("raises on a strict read that ComfyUI refuses", async () => {
    vi.stubGlobal("fetch", () => Promise.resolve(new Response("{}", { status: 503 })));
    await expect(getCheckpoints()).rejects.toThrow("ComfyUI /object_info/CheckpointLoaderSimple failed (HTTP 503)");
  });

  it("takes the largest graphics card and skips CPU devices", async () => {
    await control("/__state", {
      devices: [
        { name: "cpu", type: "cpu", vram_total: 64 * 2 ** 30 },
        { name: "cuda:0 small", type: "cuda", vram_total: 8 * 2 ** 30 },
        { name: "cuda:1 big", type: "cuda", vram_total: 23.8 * 2 ** 30 },
      ],
    });
    expect(await getSystemVRAM()).toBe(24);
  });

  it("retries the model refresh after 1 s and then 2 s", async () => {
    await control("/__state", { refresh_failures: 2 });
    const waits: number[] = [];
    expect(await refreshComfyModels(3, async (ms) => void waits.push(ms))).toBe(true);
    expect(waits).toEqual([1_000, 2_000]);
  });
});
