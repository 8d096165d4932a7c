// The price of one cloud run that the local lane's cloud offer shows, and the
// price on "Make voice".
import { beforeEach, describe, expect, it } from "vitest";
import { DEFAULT_CLOUD_MODELS } from "../../cloud/catalogue/default_models";
import { resetCloudCatalogForTests, useCloudCatalogStore } from "../../cloud/catalogue/store";
import { STUDIO_MODELS } from "../../cloud/catalogue/studio_models";
import type { CloudModel } from "../../cloud/catalogue/types";
import { makeVoiceLabel, voicePrice } from "../cloud_lane/voice";
import { cloudCreditHint } from "./cloud_teaser";
import { cloudTaskCredits, type TaskCreditFacts } from "./cloud_task_credits";

const PRICED: Record<string, CloudModel["credits"]> = {
  "z-image-turbo": { base: 40 },
  "wan-2.2-720p": { base: 6000, long: 9000, by_duration: { "5": 6000 } },
  "ace-step": { per_s: 12.5 },
  "qwen3-tts": { length: { block: 100, per_block: 250 } },
  "ltx-2.3": { length: { block: 1, per_block: 100 } },
};

function catalogue(extra: CloudModel[] = []): void {
  const models = DEFAULT_CLOUD_MODELS.map((model) => (PRICED[model.id] ? { ...model, credits: PRICED[model.id] } : model));
  useCloudCatalogStore.getState().setCatalog({ models: [...models, ...extra] });
}

const facts = (f: Partial<TaskCreditFacts> = {}): TaskCreditFacts => ({
  quotaLoaded: true,
  catalogueFetched: true,
  cloudImageModel: "z-image-turbo",
  cloudVideoModel: "wan-2.2-720p",
  cloudOpModel: "",
  musicDuration: 60,
  cloudFrames: 80,
  cloudFps: 16,
  ...f,
});

beforeEach(() => {
  resetCloudCatalogForTests();
  catalogue();
});

describe("the price of one cloud run of a task", () => {
  it.each<[string, string, Partial<TaskCreditFacts>, number | null]>([
    ["an image on a plainly priced model", "image", {}, 40],
    ["a 5 s clip at its listed price", "video", {}, 6000],
    ["an 8 s clip at the long price", "video", { cloudFrames: 128 }, 9000],
    ["a clip without an fps is priced without a length", "animate", { cloudFps: 0 }, 6000],
    ["a song priced by its length in seconds", "music", { musicDuration: 30 }, 375],
    ["chat never", "chat", {}, null],
    ["not before the account's quota is loaded", "image", { quotaLoaded: false }, null],
    ["not before the catalogue was fetched", "image", { catalogueFetched: false }, null],
    ["not for a model priced by length", "video", { cloudVideoModel: "ltx-2.3" }, null],
    ["not for a model without a price", "video", { cloudVideoModel: "hunyuan-video" }, null],
  ])("%s", (_case, task, f, credits) => {
    expect(cloudTaskCredits(task, facts(f))).toBe(credits);
  });

  it("gives nothing for a studio model, which is quoted live", () => {
    const row = STUDIO_MODELS["minimax-h3-t2v"]!;
    catalogue([{ id: "minimax-h3-t2v", label: row.label, kind: row.kind, quote_required: true, credits: { base: 5 } }]);
    expect(cloudTaskCredits("video", facts({ cloudVideoModel: "minimax-h3-t2v" }))).toBeNull();
  });

  it("writes the hint rounded up", () => {
    expect(cloudCreditHint(cloudTaskCredits("music", facts({ musicDuration: 61 })))).toBe("About 763 credits per run.");
    expect(cloudCreditHint(cloudTaskCredits("chat", facts()))).toBe("");
  });
});

describe("the price on Make voice", () => {
  it.each<[string, "speak" | "design", string, string]>([
    ["priced by the text's length", "speak", "Hello there", "Make voice · 250 credits"],
    ["a longer text takes more blocks", "speak", "x".repeat(1001), "Make voice · 2,750 credits"],
    ["no text, no price", "speak", "   ", "Make voice"],
    ["a voice model the catalogue does not price", "design", "Hello there", "Make voice"],
  ])("%s", (_case, mode, text, label) => {
    expect(makeVoiceLabel(voicePrice(mode, text))).toBe(label);
  });
});
