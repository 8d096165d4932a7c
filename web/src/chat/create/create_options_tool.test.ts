import { beforeEach, describe, expect, it } from "vitest";
import { DEFAULT_CLOUD_MODELS, STUDIO_MODELS, resetCloudCatalogForTests, useCloudCatalogStore, type CloudModel } from "../../cloud/catalogue";
import type { HandleContext } from "../../cloud/orders";
import { checkPromptSafety } from "../../cloud/safety";
import { ERASER_TEXT, handleLines, runCreateOptions } from "./create_options_tool";
import type { CreateToolEnv } from "./tool_env";

const NOW = Date.UTC(2026, 11, 16, 12);
const DAY = 24 * 3600 * 1000;
const offered = (...ids: string[]): CloudModel[] =>
  ids.map((id) => ({ id, label: STUDIO_MODELS[id]!.label, kind: STUDIO_MODELS[id]!.kind, quote_required: true }));

const emptyHandles = (): HandleContext => ({ results: [], gallery: [], attachments: [], now: NOW });
const someHandles = (): HandleContext => ({
  results: [
    { jobId: "aaaaaaaa-old", kind: "image", createdAt: NOW - 8 * DAY, title: "expired" },
    { jobId: "bbbbbbbb-1", kind: "image", createdAt: NOW - 2 * DAY, title: "A fox" },
    { jobId: "cccccccc-2", kind: "audio", createdAt: NOW - DAY, title: "  A   very long title of a voice track that goes on and on " },
  ],
  gallery: [
    { id: "g1", jobId: "dddddddd-9", kind: "video", remoteUrl: "https://cdn/x.mp4", createdAt: NOW, title: "Clip" },
    { id: "g2", jobId: "bbbbbbbb-1", kind: "image", remoteUrl: "https://cdn/y.png", createdAt: NOW, title: "Same as a result" },
    { id: "g3", kind: "image", createdAt: NOW, title: "local only" },
  ],
  attachments: [
    { messageId: "msg12345-aaaa", index: 1, mimeType: "image/png", name: "face.png", kind: "image", base64: "iVBORw0KGgo=" },
    { messageId: "msg12345-aaaa", index: 2, mimeType: "video/mp4", name: "gone.mp4", kind: "video", file: null },
  ],
  now: NOW,
});

function env(handles: () => HandleContext = emptyHandles, fields: Partial<CreateToolEnv> = {}): CreateToolEnv {
  return {
    conversationId: "conv-1",
    handles,
    openAllowed: async () => false,
    checkSafety: async () => (text: string) => checkPromptSafety(text, { tier: "cloud", policy: "soft" }),
    characters: async () => [],
    credits: async () => 12500,
    spentBefore: () => 0,
    priceDeps: {},
    addOrder: () => undefined,
    newId: () => "id",
    now: () => NOW,
    ...fields,
  };
}

beforeEach(() => {
  resetCloudCatalogForTests();
  useCloudCatalogStore.getState().setCatalog({ models: [...DEFAULT_CLOUD_MODELS, ...offered("preset-qwen3-tts", "infinitetalk")] });
});

describe("create_options", () => {
  it.each([
    [{ model: "flux-dev" }, "Error: Pass model together with intent or preset."],
    [{ intent: "eraser" }, ERASER_TEXT],
    [{ intent: "teleport" }, 'Error: Unknown intent "teleport". Intents: image, edit, removebg, upscale, character, video, animate, extend, video_upscale, lipsync, motion, music, speech.'],
    [{ intent: "music", model: "nope" }, 'Error: Unknown model "nope" for music. Allowed: ace-step, ace-step-1.5, sonilo-music.'],
    [{ intent: "speech", model: "nope" }, 'Error: Unknown model "nope" for speech. Allowed: preset-qwen3-tts, qwen3-tts-clone, qwen3-tts-design.'],
    [{ colour: "red" }, "Error: create_options: unknown field colour. Allowed: intent, preset, model."],
    [{ intent: { name: "image" } }, "Error: intent must be text."],
  ])("%j answers %j", async (args, text) => {
    expect(await runCreateOptions(args, env(someHandles))).toBe(text);
  });

  it("lists the handles: fresh results newest first, gallery entries that are not results, usable attachments", () => {
    expect(handleLines(someHandles())).toEqual([
      'Results of this chat: job:cccccccc audio "A very long title of a voice track th..."; job:bbbbbbbb image "A fox"',
      'Gallery: gal:dddddddd video "Clip"',
      'Attachments: att:msg12345:1 image "face.png"',
    ]);
    expect(handleLines(emptyHandles())).toEqual(["No results, gallery entries or attachments yet."]);
  });

  it("writes the overview with the credits left, the intents, the presets and the handles", async () => {
    const lines = (await runCreateOptions({ intent: " ", preset: "" }, env())).split("\n");
    expect(lines.slice(0, 3)).toEqual([
      "Create options. Reading this is free. To make something, call create_order; the customer must approve before anything runs.",
      "Velta-Cores left: 12,500.",
      "Subcategories (intent: what it does; inputs; models):",
    ]);
    expect(lines).toContain("- music: a track from a description; inputs none; 3 models");
    expect(lines).toContain("- removebg: cut out the subject; inputs image; fixed model");
    expect(lines).not.toContain(expect.stringMatching(/^- eraser/));
    expect(lines).toContain("- talking-avatar: 1. Create the voice (speech) > 2. Animate the speaker (talking, needs image)");
    expect(lines.slice(-2)).toEqual([
      "No results, gallery entries or attachments yet.",
      "Chain items freely: item:<n> uses the result of item n of the same order. Details: create_options with intent, preset or model.",
    ]);
    const unknownCredits = await runCreateOptions({}, env(emptyHandles, { credits: async () => undefined }));
    expect(unknownCredits).not.toContain("Velta-Cores left");
  });

  it("details an intent with full model lines and the handles", async () => {
    const text = await runCreateOptions({ intent: "music", model: "ace-step-1.5" }, env(someHandles));
    expect(text.split("\n")).toEqual([
      "music: a track from a description.",
      "- ace-step-1.5 (ACE-Step 1.5): lyrics; about 1,800 credits per minute",
      "  options:",
      "    duration: integer 5-240; default 60",
      "    lyrics: string; the words to sing",
      "  inputs: none",
      ...handleLines(someHandles()),
    ]);
  });

  it("details a preset step by step and says how to order it", async () => {
    const lines = (await runCreateOptions({ preset: "Talking Avatar" }, env())).split("\n");
    expect(lines[0]).toBe("Preset talking-avatar (Talking Avatar): Write the words, create a voice and bring your portrait to life.");
    expect(lines).toContain("Step 2: Animate the speaker (talking). Default model infinitetalk. Takes the result of the previous step.");
    expect(lines).toContain("  inputs of infinitetalk: image, audio, mask_image");
    expect(lines.at(-1)).toBe('Order it as {"preset":"talking-avatar","steps":[{"prompt":"...","model":"...","inputs":{...},"options":{...}}]}, one entry per step.');
  });
});
