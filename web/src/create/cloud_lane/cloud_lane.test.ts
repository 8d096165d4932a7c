import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { startStandin, type Standin } from "../../testing/standin";
import { makerHosts } from "../../testing/maker_hosts";
import { installCloudTestShell, type CloudTestShell } from "../../cloud/test_bridge";
import { resetCloudSessionForTests } from "../../cloud/session";
import { contentPolicyCache } from "../../cloud/content_policy_cache";
import { CloudJobError } from "../../cloud/errors";
import { studioTextToImageIds } from "../../cloud/catalogue/selection";
import { useCloudCatalogStore } from "../../cloud/catalogue/store";
import { resetCreateStoreForTests, useCreateStore, type CreateState } from "../create_store";
import { cancelCloudRun, cloudStopSource, enhanceVideo, generateInCloud, makeVoice } from ".";
import { cloudRunRefusal, planCloudRun } from "./plan";
import { readRunError } from "./run_errors";

vi.mock("../../site/site_config", async (original) => (await import("../../testing/maker_hosts")).withMakerHosts(await original()));
// The lane polls at the client's pace; a short interval keeps the cases quick.
vi.mock("../../cloud/jobs", async (original) => {
  const jobs = await original<typeof import("../../cloud/jobs")>();
  return { ...jobs, pollJob: (id: string, options: Parameters<typeof jobs.pollJob>[1] = {}) => jobs.pollJob(id, { ...options, intervalMs: 40 }) };
});

vi.setConfig({ testTimeout: 30_000, hookTimeout: 30_000 });

const TOKEN = "at-lane-token";
const PIXEL = "data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==";
const image = (name = "a.png") => ({ filename: "", url: PIXEL, width: 640, height: 480, name });
const media = (name: string) => ({ name, url: PIXEL, blob: null });

type Answer = { status?: number; body?: unknown; headers?: Record<string, string>; delay_ms?: number; pass?: boolean };
interface Seen {
  method: string;
  path: string;
  body: string;
}

let shell: CloudTestShell;
let cloud: Standin | null = null;

async function startCloud(routes: Record<string, Answer[]> = {}, ...args: string[]): Promise<Standin> {
  cloud = await startStandin("cloud/server.py", { args: ["--polls-to-finish", "1", ...args], env: { CLOUD_SCRIPT: JSON.stringify({ routes }), CLOUD_TOKEN: TOKEN } });
  makerHosts.site = cloud.url;
  return cloud;
}

function requests(server: Standin): Seen[] {
  return server.lines.filter((l) => l.startsWith("request ")).map((l) => JSON.parse(l.slice("request ".length)));
}

function jobBodies(server: Standin): { kind: string; model: string; prompt: string; params: Record<string, unknown> }[] {
  return requests(server)
    .filter((r) => r.method === "POST" && r.path === "/api/jobs")
    .map((r) => JSON.parse(r.body));
}

function setStore(patch: Partial<CreateState>, intent?: string): void {
  if (intent) useCreateStore.getState().setIntent(intent);
  useCreateStore.setState({ backend: "cloud", ...patch });
}

const store = () => useCreateStore.getState();

beforeEach(() => {
  resetCloudSessionForTests();
  resetCreateStoreForTests();
  cloudStopSource.clear();
  contentPolicyCache.set("soft");
  useCloudCatalogStore.setState({ mediaLive: true });
  shell = installCloudTestShell();
  shell.secrets.set(
    "re-durer-session",
    JSON.stringify({
      access_token: TOKEN,
      refresh_token: "rt",
      expires_at: Math.floor(Date.now() / 1000) + 3600,
      token_type: "bearer",
      user: { id: "u1", email: "ada@example.test" },
    }),
  );
});

afterEach(async () => {
  await shell.close();
  await cloud?.stop();
  cloud = null;
  delete makerHosts.site;
});

describe("the checks before a cloud job", () => {
  const photos = (n: number) => Array.from({ length: n }, (_, i) => media(`p${i}.png`));
  it.each([
    { name: "fleet not live", intent: "image", patch: { prompt: "x" }, live: false, text: "Cloud rendering is coming soon, the GPU fleet is not live yet." },
    { name: "image without prompt", intent: "image", patch: { prompt: "  " }, text: "Please enter a prompt." },
    { name: "music without prompt", intent: "music", patch: { prompt: "" }, text: "Please enter a prompt." },
    { name: "character use without character", intent: "character", patch: { characterTab: "use" as const, prompt: "hi" }, text: "Pick a character from your shelf first, or train one." },
    { name: "training with 3 photos", intent: "character", patch: { trainImages: photos(3) }, text: "Add at least 4 photos of your character (more is better, up to 30)." },
    { name: "training with 31 photos", intent: "character", patch: { trainImages: photos(31) }, text: "Cloud training takes up to 30 photos. Remove 1 and try again." },
    { name: "training with 30 photos", intent: "character", patch: { trainImages: photos(30) }, text: null },
    { name: "talking character without voice", intent: "lipsync", patch: { source: image() }, text: "Add a voice first, upload an audio file or pick a generated one." },
    { name: "talking character without portrait", intent: "lipsync", patch: { audioInput: media("v.wav"), cloudOpModel: "infinitetalk-fast" }, text: "Add a portrait image for your character." },
    { name: "re-sync without clip", intent: "lipsync", patch: { audioInput: media("v.wav"), cloudOpModel: "latentsync" }, text: "Add the video clip to re-sync." },
    { name: "extend without clip", intent: "extend", patch: {}, text: "Pick one of your cloud videos to extend." },
    { name: "motion without driving video", intent: "motion", patch: { source: image() }, text: "Motion control needs a character image and a driving video." },
    { name: "remove background without source", intent: "removebg", patch: {}, text: "Add a source image first." },
    { name: "edit with source", intent: "edit", patch: { source: image() }, text: null },
  ])("$name", ({ intent, patch, live, text }) => {
    setStore(patch as Partial<CreateState>, intent);
    const planned = planCloudRun(store());
    if ("error" in planned) throw new Error(planned.error);
    expect(cloudRunRefusal(store(), planned.plan, { live: live ?? true, safety: { blocked: false } })).toBe(text);
  });

  it("puts the safety check after the prompt check and before the inputs", () => {
    setStore({ prompt: "" }, "removebg");
    const planned = planCloudRun(store());
    if ("error" in planned) throw new Error(planned.error);
    const text = cloudRunRefusal(store(), planned.plan, { live: true, safety: { blocked: true, reason: "adult-cloud" } });
    expect(text).toMatch(/^Your account's content policy blocked this prompt/);
  });
});

describe("how a failed run reads", () => {
  const error = (status: number, code?: string, retryAfterMs?: number) =>
    new CloudJobError("x", { status, ...(code ? { code } : {}), ...(retryAfterMs !== undefined ? { retryAfterMs } : {}) });
  it.each([
    { name: "credits", error: error(429, "credits_exhausted"), text: "You're out of Velta-Cores. Load up your Velta-Cores or upgrade your plan.", stop: "credits" },
    { name: "video budget", error: error(429, "video_budget_exhausted"), text: "This month's video budget is used up. Top-up Velta-Cores keep video going, or upgrade your plan.", stop: "credits" },
    { name: "trainings", error: error(429, "trainings_exhausted"), text: "Your included character trainings are used up. Top-up Velta-Cores keep training going, or upgrade your plan.", stop: "credits" },
    { name: "throttle with a wait", error: error(429, "rate_limited", 2500), text: "Too many requests at once. Wait 3s and try again.", stop: "throttle" },
    { name: "throttle without", error: error(429), text: "Too many requests at once. Wait a moment and try again.", stop: "throttle" },
    { name: "signed out", error: error(401), text: "Sign in to your Velto Cloud account to render in the cloud.", stop: "auth" },
    { name: "aborted poll", error: new CloudJobError("polling aborted"), text: "", stop: undefined },
    { name: "other", error: new Error("disk on fire"), text: "disk on fire", stop: undefined },
  ])("$name", ({ error, text, stop }) => {
    const reading = readRunError(error);
    expect(reading.text).toBe(text);
    expect(reading.stop).toBe(stop);
  });
});

describe("cloud runs against the stand-in", () => {
  it("uploads each input under its role and names it in the job", async () => {
    const server = await startCloud();
    setStore({ source: image(), mask: image("mask.png"), cloudImageModel: "flux-dev" }, "eraser");
    await generateInCloud();
    expect(store().error).toBeNull();
    setStore({ trainImages: Array.from({ length: 4 }, (_, i) => media(`p${i}.png`)), triggerWord: " zara " }, "character");
    await generateInCloud();
    expect(store().error).toBeNull();
    setStore({ source: image(), audioInput: media("v.wav"), videoInput: media("c.webm"), cloudOpModel: "infinitetalk-fast" }, "lipsync");
    await generateInCloud();

    const uploads = requests(server).filter((r) => r.path.startsWith("/api/jobs/upload")).map((r) => r.path.split("role=")[1]);
    expect(uploads).toEqual(["source", "mask", "train", "train", "train", "train", "source", "video", "audio"]);
    const [eraser, training, lipsync] = jobBodies(server);
    expect(eraser!.params).toMatchObject({ op: "eraser", source_path: "inputs/source/1", mask_path: "inputs/mask/2", label: "Object erased", grow_mask_by: 6 });
    expect(training!.params).toMatchObject({ op: "lora-train", trigger_word: "zara", name: "zara", image_paths: ["inputs/train/3", "inputs/train/4", "inputs/train/5", "inputs/train/6"] });
    expect(lipsync!.params).toMatchObject({ op: "lipsync", source_path: "inputs/source/7", video_path: "inputs/video/8", audio_path: "inputs/audio/9", label: "Talking character" });
    expect(store().characterTab).toBe("use");
    expect(store().trainImages).toEqual([]);
  });

  it("makes one image with the server's note when two were asked and the server does not split", async () => {
    const server = await startCloud();
    setStore({ prompt: "a lighthouse", cloudImageModel: "flux-dev", cloudImageCount: 2, seed: -1 }, "image");
    await generateInCloud();
    const [job] = jobBodies(server);
    expect(job!.params).toMatchObject({ op: "generate", count: 2 });
    expect(job!.params.seed).toBeGreaterThanOrEqual(0);
    expect(store().gallery).toHaveLength(1);
    expect(store().gallery[0]).toMatchObject({ type: "image", model: "flux-dev", jobId: job && store().gallery[0]!.id, prompt: "a lighthouse" });
    expect(store().gallery[0]!.remoteUrl).toMatch(/^https:\/\/files\.velto\.example\//);
    expect(store().error).toBe("This server renders one image per run, so one image was made and charged.");
    expect(store().isGenerating).toBe(false);
    expect(store().promptHistory).toContain("a lighthouse");
  });

  it("adds each image of a split run as it lands and joins the closing sentences", async () => {
    await startCloud({
      "POST /api/jobs": [{ body: { id: "j1", jobs: [{ id: "j1" }, { id: "j2" }], stopped: "credits_exhausted", requested: 4 } }],
      "GET /api/jobs/j1": [{ body: { job: { id: "j1", status: "running" } } }, { body: { job: { id: "j1", status: "succeeded", result_url: "https://files.velto.example/j1.png" } } }],
      "GET /api/jobs/j2": [{ body: { job: { id: "j2", status: "failed", error: "GPU fell over" } } }],
    });
    setStore({ prompt: "a fox", cloudImageModel: "flux-dev", cloudImageCount: 4, seed: 7 }, "image");
    await generateInCloud();
    expect(store().gallery.map((item) => [item.id, item.seed])).toEqual([["j1", 7]]);
    expect(store().error).toBe(
      "1 of 2 images failed: GPU fell over. Failed images are refunded. Started 2 of 4 images. There were not enough Velta-Cores for the rest.",
    );
    expect(cloudStopSource.read()).toMatchObject({ stop: "credits" });
    expect(cloudStopSource.read()).toBeNull();
  });

  it("asks to wait 3 s after a 429 with retry-after 2.5 s", async () => {
    await startCloud({ "POST /api/jobs": [{ status: 429, headers: { "Retry-After": "2.5" }, body: { error: "slow down", code: "rate_limited" } }] });
    setStore({ prompt: "a fox", cloudImageModel: "flux-dev" }, "image");
    await generateInCloud();
    expect(store().error).toBe("Too many requests at once. Wait 3s and try again.");
    expect(cloudStopSource.read()).toEqual({ stop: "throttle", error: "Too many requests at once. Wait 3s and try again.", retryAfterMs: 2500 });
  });

  it("stops before the job when a studio quote rose above the shown price, and shows the new price", async () => {
    const studio = studioTextToImageIds()[0]!;
    const server = await startCloud({ "POST /api/jobs/studio-quote": [{ body: { credits: 1250, seconds: 9 } }] });
    setStore({ prompt: "a castle", cloudImageModel: studio, cloudStudioCredits: 900 }, "image");
    await generateInCloud();
    expect(store().error).toBe("The price changed to 1,250 credits. Review it, then hit Create again.");
    expect(store().cloudStudioCredits).toBe(1250);
    expect(jobBodies(server)).toEqual([]);
    expect(cloudStopSource.read()?.stop).toBe("price");

    await generateInCloud();
    const [job] = jobBodies(server);
    expect(job!.params).toMatchObject({ op: "studio", max_credits: 1250 });
  });

  it("keeps waiting for a job the cloud already started when cancel is answered 409", async () => {
    await startCloud({
      "POST /api/jobs": [{ body: { id: "busy" } }],
      "GET /api/jobs/busy": [
        ...Array.from({ length: 8 }, () => ({ body: { job: { id: "busy", status: "running" } } })),
        { body: { job: { id: "busy", status: "succeeded", result_url: "https://files.velto.example/busy.png" } } },
      ],
      "POST /api/jobs/busy/cancel": [{ status: 409, body: { error: "already running", code: "started" } }],
    });
    setStore({ prompt: "a fox", cloudImageModel: "flux-dev" }, "image");
    const run = generateInCloud();
    await vi.waitFor(() => expect(store().progressText).toMatch(/^Rendering in the cloud… \d+s$/), { timeout: 10_000 });
    await cancelCloudRun();
    expect(store().error).toBe("This render already started and can't be stopped. It will finish, is charged, and lands in your gallery.");
    await run;
    expect(store().gallery.map((item) => item.id)).toEqual(["busy"]);
  });

  it("cancels a job the cloud created while the cancel was pressed during submission", async () => {
    const server = await startCloud({ "POST /api/jobs": [{ delay_ms: 800, body: { id: "late" } }] });
    setStore({ prompt: "a fox", cloudImageModel: "flux-dev" }, "image");
    const run = generateInCloud();
    await vi.waitFor(() => expect(store().progressText).toBe("Submitting to the render queue…"), { timeout: 10_000 });
    await cancelCloudRun();
    await run;
    // The stand-in logs a request on its own output, which may come a moment after its answer.
    await vi.waitFor(
      () => expect(requests(server).some((r) => r.method === "POST" && r.path === "/api/jobs/late/cancel")).toBe(true),
      { timeout: 10_000 },
    );
    expect(requests(server).some((r) => r.method === "GET" && r.path === "/api/jobs/late")).toBe(false);
    expect(store().gallery).toEqual([]);
    expect(store().error).toBeNull();
    expect(store().isGenerating).toBe(false);
  });

  it("makes a voice and chooses it for the run", async () => {
    const server = await startCloud();
    const text = "Hello there, this is a line that runs past forty characters.";
    expect(await makeVoice({ text, mode: "speak", voice: "Ono_Anna" })).toBe(true);
    expect(await makeVoice({ text: "Hi", mode: "design", description: "old sailor" })).toBe(true);
    const [speak, design] = jobBodies(server);
    expect(speak).toMatchObject({ kind: "audio", model: "qwen3-tts", params: { op: "tts", voice: "Ono_Anna" } });
    expect(design).toMatchObject({ model: "qwen3-tts-design", params: { op: "tts", voice_description: "old sailor" } });
    expect(store().gallery[1]).toMatchObject({ type: "audio", intent: "lipsync" });
    expect(store().voiceFromJob).toMatchObject({ label: "Hi" });

    expect(await makeVoice({ text: "  ", mode: "speak" })).toBe(false);
    expect(store().error).toBe("Type what the character should say.");
  });

  it("enhances a cloud video to 1080p as a copy of the item, and says when the clip expired", async () => {
    const server = await startCloud({ "GET /api/jobs/gone": [{ status: 404, body: { error: "job not found" } }] });
    setStore({ prompt: "x", cloudVideoModel: "minimax-h3-t2v" }, "video");
    await generateInCloud();
    const source = store().gallery[0]!;
    await enhanceVideo(source);
    const jobs = jobBodies(server);
    expect(jobs[1]).toMatchObject({ kind: "video", params: { op: "upscale", target_resolution: "1080p", source_url: source.remoteUrl } });
    expect(store().gallery).toHaveLength(2);
    expect(store().gallery[0]).toMatchObject({ type: "video", prompt: "x" });
    expect(store().gallery[0]!.id).not.toBe(source.id);

    await enhanceVideo({ ...source, jobId: "gone" });
    expect(store().error).toBe("The source clip has expired, re-render it first.");
  });
});
