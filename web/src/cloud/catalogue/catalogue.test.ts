import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { startStandin, type Standin } from "../../testing/standin";
import { makerHosts } from "../../testing/maker_hosts";
import { resetCloudSessionForTests } from "../session";
import { installCloudTestShell, type CloudTestShell } from "../test_bridge";
import {
  DEFAULT_CLOUD_MODELS,
  STUDIO_MODELS,
  OPTION_SCHEMAS,
  animatePickerModels,
  defaultCloudModel,
  editNeedsMask,
  lengthCredits,
  modelForOp,
  modelCostHint,
  refreshCatalog,
  requiredInputPaths,
  resetCloudCatalogForTests,
  resolveStudioOptions,
  runCredits,
  shortCount,
  studioCredits,
  studioDefaultCredits,
  studioModelHasField,
  studioOptionFields,
  tryStudioCredits,
  useCloudCatalogStore,
  validateOptionValue,
  videoPickerModels,
  type CloudModel,
} from ".";

vi.mock("../../site/site_config", async (original) =>
  (await import("../../testing/maker_hosts")).withMakerHosts(await original()),
);
vi.setConfig({ testTimeout: 30_000, hookTimeout: 30_000 });

const studioRow = (id: string): CloudModel => ({ id, label: STUDIO_MODELS[id]!.label, kind: STUDIO_MODELS[id]!.kind, quote_required: true });

beforeEach(() => resetCloudCatalogForTests());

describe("studio prices", () => {
  it.each([
    ["seedance-2.5 at 720p for 5 s", "seedance-2.5", { resolution: "720p", duration: 5 }, undefined, 1, 180_000],
    ["eleven-music bills a started minute", "eleven-music", { music_length_ms: 30000 }, undefined, 1, 75_000],
    ["eleven-music past a minute bills two", "eleven-music", { music_length_ms: 60001 }, undefined, 1, 150_000],
    ["eleven-music on the minute is one block", "eleven-music", { music_length_ms: 60000 }, undefined, 1, 75_000],
    ["infinitetalk's 2 s input bills the 3 s minimum", "infinitetalk", { resolution: "480p" }, 2, 1, 9_000],
    ["input seconds are rounded up", "longcat-avatar", { resolution: "720p" }, 10.2, 1, 88_000],
    ["an edit's extra images", "minimax-h3-edit", { resolution: "1k" }, undefined, 3, 4_000],
    ["both adds input and output seconds", "seedance-2.5-extend", { resolution: "480p", duration: 5 }, 10, 1, 165_000],
    ["inout takes the mean without a duration field", "minimax-h3-video-edit", { resolution: "480p" }, 9, 1, 90_000],
    ["a per-unit option multiplies", "crystal-upscaler", { target_megapixels: 33 }, 4, 1, 1_320_000],
  ])("%s", (_name, id, options, seconds, images, credits) => {
    expect(studioCredits(id, options, seconds, images)).toBe(credits);
  });

  it("prices speech per started hundred characters, at least one", () => {
    expect(studioCredits("eleven-v3", {}, undefined, 1, 40)).toBe(2_000);
    expect(studioCredits("eleven-v3", {}, undefined, 1, 250)).toBe(5_000);
  });

  it.each([
    ["an input over the model's limit", "infinitetalk", { resolution: "480p" }, 700, "Input must be no longer than 600 seconds"],
    ["no input length at all", "wan-ditto", { resolution: "480p" }, undefined, "Input must be no longer than 120 seconds"],
    ["a resolution without a rate", "seedance-2.5", { resolution: "8k", duration: 5 }, undefined, "Unpriced resolution"],
    ["an output model without a length", "seedance-2.5", { resolution: "480p" }, undefined, "Invalid duration"],
    ["a zero per-unit value", "crystal-upscaler", { target_megapixels: 0 }, 4, "Invalid size"],
  ])("refuses %s", (_name, id, options, seconds, text) => {
    expect(() => studioCredits(id, options, seconds)).toThrow(text);
  });

  it("prices the defaults for five seconds of input, and never throws through tryStudioCredits", () => {
    expect(studioDefaultCredits("seedance-2.5")).toBe(90_000);
    expect(studioDefaultCredits("infinitetalk")).toBe(15_000);
    expect(tryStudioCredits("infinitetalk", { resolution: "480p" }, 9999)).toBeUndefined();
    expect(tryStudioCredits("seedance-2.5", "not an object")).toBeUndefined();
  });
});

describe("studio options", () => {
  it.each([
    ["4097 wide", "4097*1024", "Size must be width*height in pixels, each side 256 to 4096"],
    ["255 high", "1024*255", "Size must be width*height in pixels, each side 256 to 4096"],
    ["no star", "1024x1024", "Size must be width*height in pixels, each side 256 to 4096"],
  ])("refuses a size %s", (_name, value, text) => {
    expect(() => validateOptionValue(value, { type: "string" }, "size")).toThrow(text);
  });

  it("accepts a size at both limits", () => {
    expect(() => validateOptionValue("256*4096", { type: "string" }, "size")).not.toThrow();
  });

  it.each([
    ["an enum value", "1080", { enum: ["480p", "720p"] }, "resolution", "Choose a supported resolution"],
    ["a long text", "x".repeat(4001), { type: "string" }, "style", "Invalid style"],
    ["a fraction for an integer", 1.5, { type: "integer" }, "seed", "Invalid seed"],
    ["a number over its maximum", 3, { type: "number", maximum: 2 }, "speed", "Invalid speed"],
    ["too many entries", [1, 2, 3], { type: "array", maxItems: 2 }, "list", "Invalid list"],
    ["a missing key", {}, { type: "object", properties: { a: { type: "string" } }, required: ["a"] }, "box", "Missing box.a"],
    ["a foreign key", { b: 1 }, { type: "object", properties: { a: { type: "string" } } }, "box", "Unsupported box.b"],
    ["a bad nested value", { a: 1 }, { type: "object", properties: { a: { type: "string" } } }, "box", "Invalid box.a"],
  ] as const)("refuses %s", (_name, value, entry, name, text) => {
    expect(() => validateOptionValue(value, entry as never, name)).toThrow(text);
  });

  it("lists option fields without inputs, the prompt or media-like fields", () => {
    const fields = studioOptionFields("infinitetalk");
    expect(fields).not.toContain("image");
    expect(fields).not.toContain("audio");
    expect(fields).not.toContain("prompt");
    expect(fields).toContain("resolution");
    expect(studioOptionFields("minimax-speech-turbo")).toContain("voice_id");
  });

  it("resolves defaults, then schema defaults, then the given options", () => {
    expect(resolveStudioOptions("seedance-2.5", "a fox", { duration: 10 })).toMatchObject({ resolution: "480p", duration: 10, shot_type: "single" });
  });

  it.each([
    ["an option outside the schema", "seedance-2.5", "a fox", { colour: "red" }, "Unsupported model option: colour"],
    ["options that are not an object", "seedance-2.5", "a fox", ["x"], "Invalid model options"],
    ["a blank prompt", "seedance-2.5", "  ", {}, "Enter a prompt before starting"],
    ["a bad value", "seedance-2.5", "a fox", { resolution: "8k" }, "Choose a supported resolution"],
  ])("refuses %s", (_name, id, prompt, options, text) => {
    expect(() => resolveStudioOptions(id, prompt, options)).toThrow(text);
  });

  it("needs no prompt where the schema does not require one", () => {
    expect(() => resolveStudioOptions("flashvsr", "", {})).not.toThrow();
    expect(() => resolveStudioOptions("seedance-2.5", "", {}, false)).not.toThrow();
  });

  it("gives every studio model a schema whose defaults resolve and whose price fields exist", () => {
    for (const [id, model] of Object.entries(STUDIO_MODELS)) {
      expect(OPTION_SCHEMAS[model.schema], id).toBeDefined();
      expect(() => resolveStudioOptions(id, "", {}, false), id).not.toThrow();
      const rates = Object.keys(model.price.rates).filter((k) => k !== "default");
      if (rates.length) expect(OPTION_SCHEMAS[model.schema]!.properties[model.price.resolutionField ?? "resolution"]?.enum, id).toEqual(rates);
      for (const field of Object.keys(model.inputs)) expect(OPTION_SCHEMAS[model.schema]!.properties[field], `${id} ${field}`).toBeDefined();
    }
    expect(Object.keys(STUDIO_MODELS)).toHaveLength(61);
  });

  it("names the required input parameters, sorted", () => {
    expect(requiredInputPaths("infinitetalk-multi")).toEqual(["audio2_path", "audio_path", "source_path"]);
    expect(requiredInputPaths("seedance-2.5")).toEqual(["source_path"]);
    expect(requiredInputPaths("wan-3.0-ref")).toEqual([]);
  });

  it("answers field questions for classic models through their mode's schema", () => {
    expect(studioModelHasField("wan-2.2-720p", "negative_prompt", "generate")).toBe(true);
    expect(studioModelHasField("wan-2.7-spicy", "shot_type", "animate")).toBe(true);
    // no text-to-video schema: falls back to the image one
    expect(studioModelHasField("wan-2.2-spicy", "negative_prompt", "generate", true)).toBe(true);
    expect(studioModelHasField("z-image-turbo", "negative_prompt")).toBe(false);
    expect(studioModelHasField("nope", "prompt")).toBe(false);
  });
});

describe("catalogue selection", () => {
  it("falls back to the default list's models before a fetch", () => {
    expect(useCloudCatalogStore.getState().fetchedAt).toBeNull();
    expect(defaultCloudModel("image")).toBe("z-image-turbo");
    expect(defaultCloudModel("video")).toBe("wan-2.2-720p");
    expect(DEFAULT_CLOUD_MODELS.some((m) => m.id === "minimax-h3-t2v")).toBe(false);
  });

  it("offers studio models only when the cloud lists them for a quote", () => {
    expect(videoPickerModels().map((m) => m.id)).not.toContain("minimax-h3-t2v");
    useCloudCatalogStore.getState().setCatalog({
      models: [...DEFAULT_CLOUD_MODELS, studioRow("minimax-h3-t2v"), studioRow("minimax-h3"), studioRow("wan-3.0-ref"), { ...studioRow("seedance-2.5-turbo"), quote_required: false, ops: ["studio"] }],
    });
    expect(defaultCloudModel("video")).toBe("minimax-h3-t2v");
    expect(videoPickerModels().map((m) => m.id)).toContain("minimax-h3-t2v");
    const animate = animatePickerModels().map((m) => m.id);
    expect(animate.indexOf("minimax-h3")).toBeLessThan(animate.indexOf("wan-3.0-ref"));
    expect(animate).not.toContain("seedance-2.5-turbo");
    expect(modelForOp("video", "animate", "unknown")).toBe("minimax-h3");
    expect(modelForOp("video", "generate", "unknown")).toBe("minimax-h3-t2v");
  });

  it("picks the models of operations", () => {
    expect(modelForOp("audio", "music", "nope")).toBe("ace-step");
    expect(modelForOp("image", "edit", "nope")).toBe("flux-dev");
    expect(modelForOp("image", "generate", "qwen-image-edit")).toBe("z-image-turbo");
    expect(editNeedsMask("qwen-image-edit")).toBe(false);
    expect(editNeedsMask("flux-dev")).toBe(true);
    expect(editNeedsMask("seedream-5-edit")).toBe(false);
  });

  it.each([
    ["a video's long price at 8 s", "video", "generate", "ltx-2", 8, undefined, 8000],
    ["a video's base price at 5 s", "video", "animate", "wan-2.6-spicy", 5, undefined, 50000],
    ["a long clip without a long price", "video", "animate", "wan-2.6-spicy", 8, undefined, 50000],
    ["music per second", "audio", "music", "ace-step", 30, undefined, 600],
    ["music at 60 s by default", "audio", "music", "ace-step", 0, undefined, 1200],
    ["a model without a price", "image", "generate", "flux-dev", undefined, 7, 7],
  ] as const)("runCredits: %s", (_name, kind, op, id, seconds, fallback, credits) => {
    expect(runCredits(kind, op, id, seconds, fallback)).toBe(credits);
  });

  it("prices utility operations from the cloud's operation prices", () => {
    expect(runCredits("video", "upscale", "x", 4, 99)).toBe(99);
    useCloudCatalogStore.getState().setCatalog({
      models: [...DEFAULT_CLOUD_MODELS],
      ops: { upscale_video_min: 1000, upscale_video_per_s: 150, upscale_image: 300, upscale_image_res: { "4k": 500 }, removebg: 100 },
    });
    expect(runCredits("video", "upscale", "x", 4)).toBe(1000);
    expect(runCredits("video", "upscale", "x", 0)).toBe(1200);
    expect(runCredits("image", "upscale", "x", undefined, undefined, "4k")).toBe(500);
    expect(runCredits("image", "upscale", "x", undefined, undefined, "2k")).toBe(300);
    expect(runCredits("image", "removebg", "x")).toBe(100);
  });

  it("prices by length blocks", () => {
    useCloudCatalogStore.getState().setCatalog({
      models: [{ id: "talk", label: "Talk", kind: "video", ops: ["lipsync"], credits: { length: { block: 5, per_block: 400, min: 5, max: 60, quote: 10 } } }],
    });
    expect(lengthCredits("talk", 11)).toBe(1200);
    expect(lengthCredits("talk", 10.0000001)).toBe(800);
    expect(lengthCredits("talk", 0)).toBe(800);
    expect(lengthCredits("talk", 600)).toBe(4800);
    expect(lengthCredits("missing", 10)).toBe(0);
  });

  it("writes short counts and cost hints", () => {
    expect([999, 9_999, 10_000, 15_500, 1_000_000, 2_250_000].map(shortCount)).toEqual(["999", "9,999", "10k", "16k", "1.0M", "2.3M"]);
    const ace = DEFAULT_CLOUD_MODELS.find((m) => m.id === "ace-step");
    expect(modelCostHint(ace)).toBe("1,200 cr");
    expect(modelCostHint({ ...ace!, quote_required: true })).toBeUndefined();
  });
});

describe("refreshCatalog against the cloud", () => {
  let shell: CloudTestShell;
  let cloud: Standin | null = null;
  const TOKEN = "at-test-token";

  beforeEach(() => {
    resetCloudSessionForTests();
    shell = installCloudTestShell();
    shell.secrets.set(
      "re-durer-session",
      JSON.stringify({ access_token: TOKEN, refresh_token: "rt", expires_at: Math.floor(Date.now() / 1000) + 3600, token_type: "bearer", user: { id: "u1", email: "a@example.test" } }),
    );
  });
  afterEach(async () => {
    await cloud?.stop();
    cloud = null;
    await shell.close();
  });

  const start = async (answers: unknown[]) => {
    cloud = await startStandin("cloud/server.py", { env: { CLOUD_SCRIPT: JSON.stringify({ routes: { "GET /api/jobs/catalog": answers } }), CLOUD_TOKEN: TOKEN } });
    makerHosts.site = cloud.url;
  };

  it("stores a fetched catalogue and keeps it through failing and malformed answers", async () => {
    await start([
      { body: { models: [{ id: "minimax-h3-t2v", label: "MiniMax H3", native_label: "MiniMax H3 (cloud)", kind: "video", quote_required: true }], ops: { removebg: 100 }, media_live: false } },
      { status: 500, body: { error: "down" } },
      { raw: "<html>not json</html>" },
      { body: { models: "none" } },
    ]);
    expect(await refreshCatalog()).toBe(true);
    const after = useCloudCatalogStore.getState();
    expect(after.fetchedAt).not.toBeNull();
    expect(after.models.map((m) => [m.id, m.label])).toEqual([["minimax-h3-t2v", "MiniMax H3 (cloud)"]]);
    expect(after.mediaLive).toBe(false);
    for (let i = 0; i < 3; i++) expect(await refreshCatalog()).toBe(false);
    expect(useCloudCatalogStore.getState().models).toEqual(after.models);
    expect(cloud!.lines.some((l) => l.includes('"path": "/api/jobs/catalog?v=2"') || l.includes('"path":"/api/jobs/catalog?v=2"'))).toBe(true);
  });
});
