import { beforeEach, describe, expect, it } from "vitest";
import { DEFAULT_CLOUD_MODELS, STUDIO_MODELS, resetCloudCatalogForTests, useCloudCatalogStore, type CloudModel } from "../catalogue";
import { CloudJobError } from "../errors";
import { checkPromptSafety } from "../safety";
import { buildJobParams, planRun, runState, validateRun, type BuildDeps, type CreateRunState, type InputRef } from "./create_path";

const offered = (...ids: string[]): CloudModel[] =>
  ids.map((id) => ({ id, label: STUDIO_MODELS[id]!.label, kind: STUDIO_MODELS[id]!.kind, quote_required: true }));
const img = (n: number): InputRef => ({ type: "dataUrl", url: `data:image/png;base64,${btoa(`img${n}`)}` });
const job = (jobId: string): InputRef => ({ type: "job", jobId });

function deps(extra: Partial<BuildDeps> = {}): BuildDeps & { sent: string[] } {
  const sent: string[] = [];
  return {
    sent,
    uploadInput: async (file, role) => {
      sent.push(`upload ${role} ${file instanceof Uint8Array ? new TextDecoder().decode(file) : "blob"}`);
      return `up/${role}/${sent.length}`;
    },
    adoptInput: async (jobId, role) => {
      sent.push(`adopt ${role} ${jobId}`);
      return `adopted/${jobId}`;
    },
    jobResultUrl: async (id) => (id === "gone" ? null : `https://cloud.test/${id}.mp4`),
    ...extra,
  };
}

const safe = (text: string) => checkPromptSafety(text, { tier: "cloud" });
async function build(fields: Partial<CreateRunState>, extra: Partial<BuildDeps> = {}) {
  const state = runState(fields);
  const plan = planRun(state);
  const d = deps(extra);
  const progress: string[] = [];
  const params = await buildJobParams(plan, state, d, (text) => progress.push(text));
  return { plan, params, sent: d.sent, progress };
}

beforeEach(() => {
  resetCloudCatalogForTests();
  useCloudCatalogStore.getState().setCatalog({ models: [...DEFAULT_CLOUD_MODELS, ...offered("seedream-5-edit", "wan-3.0-extend", "flashvsr")] });
});

describe("the Create path's job parameters", () => {
  it("uploads a studio edit's source and extra references as one image list", async () => {
    const { plan, params, sent, progress } = await build({
      intent: "edit",
      cloudImageModel: "seedream-5-edit",
      prompt: "a red roof",
      studioOptions: { resolution: "2k", bogus: 1 },
      studioCredits: 9300,
      inputs: { source: img(0), references: [img(1), img(2), img(3), img(4), img(5), img(6)] },
    });
    expect(plan).toMatchObject({ model: "seedream-5-edit", studio: true, kind: "image" });
    expect(params).toMatchObject({ op: "studio", studio_options: { resolution: "2k" }, max_credits: 9300 });
    expect(params.image_paths).toHaveLength(5);
    expect(params.source_path).toBeUndefined();
    expect(sent[0]).toBe("upload source img0");
    expect(progress).toEqual(["Uploading photos… 1/5", "Uploading photos… 2/5", "Uploading photos… 3/5", "Uploading photos… 4/5", "Uploading photos… 5/5"]);
  });

  it("sends a classic clip's snapped length and the seed only when fixed", async () => {
    const random = await build({ intent: "video", cloudVideoModel: "wan-2.2-720p", prompt: "waves", frames: 7 * 16 });
    expect(random.params).toMatchObject({ op: "generate", frames: 128, fps: 16, width: 1024, height: 1024 });
    expect(random.params.seed).toBeUndefined();
    const fixed = await build({ intent: "image", cloudImageModel: "flux-dev", prompt: "a cat", seed: 42, negativePrompt: "blur" });
    expect(fixed.params.seed).toBe(42);
    expect(fixed.params.negative_prompt).toBeUndefined();
  });

  it.each([
    ["an erasure without a mask", { intent: "eraser", inputs: { source: img(0) } }, "Paint over the object you want to erase first."],
    ["a masked edit without a mask", { intent: "edit", cloudImageModel: "flux-dev", prompt: "x", inputs: { source: img(0) } }, "Paint a mask first. The edit only changes the painted area."],
    ["a classic extend of an uploaded clip", { intent: "extend", cloudOpModel: "ltx-2-extend", prompt: "x", inputs: { extend: { type: "blob", file: new Blob(["v"]) } } }, "This model can only continue one of your own results. Pick a result or a gallery clip, or choose another extend model for an uploaded clip."],
    ["a classic extend of a result without an address", { intent: "extend", cloudOpModel: "ltx-2-extend", prompt: "x", inputs: { extend: job("gone") } }, "The source clip has expired. Re-render it first."],
    ["a classic lip sync with an expired voice", { intent: "lipsync", cloudOpModel: "infinitetalk-fast", inputs: { source: img(0), audio: job("gone") } }, "That voice has expired. Generate it again first."],
  ] as const)("refuses %s", async (_name, fields, text) => {
    await expect(build(fields as Partial<CreateRunState>)).rejects.toThrow(text);
  });

  it("maps an adoption that the cloud no longer has to the expired text of its kind", async () => {
    const gone = async () => {
      throw new CloudJobError("missing", { status: 409 });
    };
    await expect(build({ intent: "extend", cloudOpModel: "wan-3.0-extend", prompt: "on", inputs: { extend: job("j1") } }, { adoptInput: gone })).rejects.toThrow(
      "That clip has expired. Re-render it first.",
    );
    await expect(build({ intent: "edit", cloudImageModel: "seedream-5-edit", prompt: "x", inputs: { source: job("j1") } }, { adoptInput: gone })).rejects.toThrow(
      "That image has expired. Create it again first.",
    );
  });

  it("passes a classic extend the result address and labels the run", async () => {
    const { params } = await build({ intent: "extend", cloudOpModel: "ltx-2-extend", prompt: "on", inputs: { extend: job("j7") } });
    expect(params).toMatchObject({ op: "extend", source_url: "https://cloud.test/j7.mp4", label: "Extended clip" });
  });
});

describe("validateRun", () => {
  it.each([
    ["an image without a prompt", { intent: "image" }, "Please enter a prompt."],
    ["a blocked negative prompt", { intent: "image", prompt: "portrait", negativePrompt: "x", musicLyrics: "sexy schoolgirl" }, "This prompt was blocked: content sexualizing minors is never generated, on any backend."],
    ["training with three photos", { intent: "character", inputs: { train: [img(1), img(2), img(3)] } }, "Add at least 4 photos of your character (more is better, up to 30)."],
    ["a character in use without one", { intent: "character", characterTab: "use", prompt: "x" }, "Pick a character from your shelf first, or train one."],
    ["a lip sync without a voice", { intent: "lipsync", cloudOpModel: "infinitetalk-fast", inputs: { source: img(0) } }, "Add a voice first: upload an audio file or generate one."],
    ["a re-sync without its clip", { intent: "lipsync", cloudOpModel: "latentsync", inputs: { audio: job("a") } }, "Add the video clip to re-sync."],
    ["a photo lip sync without a portrait", { intent: "lipsync", cloudOpModel: "infinitetalk-fast", inputs: { audio: job("a") } }, "Add a portrait image for your character."],
    ["an extend without a clip", { intent: "extend", prompt: "x" }, "Pick one of your cloud videos to extend."],
    ["motion without its video", { intent: "motion", inputs: { source: img(0) } }, "Motion control needs a character image and a driving video."],
    ["a video upscale without a clip", { intent: "video_upscale" }, "Generate a video first. Enhance Video sharpens your most recent clip."],
    ["a background removal without a source", { intent: "removebg" }, "Add a source image first."],
  ] as const)("refuses %s", (_name, fields, text) => {
    const state = runState(fields as Partial<CreateRunState>);
    expect(() => validateRun(planRun(state), state, safe)).toThrow(text);
  });
});
