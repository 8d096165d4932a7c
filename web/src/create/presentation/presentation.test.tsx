import { act, type ReactElement } from "react";
import { createRoot } from "react-dom/client";
import { describe, expect, it, vi } from "vitest";
import type { GalleryItem } from "../create_store";
import { cloudCreditHint, cloudFitReason, cloudFitText, cloudTeasersOn } from "./cloud_teaser";
import { NEEDS_ENGINE_TEXT, NOT_ON_DISK_TEXT, NO_SOURCE_TEXT, downloadGalleryItem, type DownloadDeps } from "./download_item";
import { galleryPromptText, galleryShortTitle, galleryTitle, mediaExtension, promptSettings } from "./gallery_items";
import { freedomBadge, groupCloudModels, intentForCloudModel, modelBadges, modelFamilyName, sortByTier } from "./model_presentation";
import { PromptDetails } from "./PromptDetails";
import { defaultSettings } from "../../stores/settings_defaults";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

/** Renders into a fresh element; the answer is the element's text. */
function renderText(element: ReactElement): string {
  const host = document.createElement("div");
  const root = createRoot(host);
  act(() => root.render(element));
  const text = host.textContent ?? "";
  act(() => root.unmount());
  return text;
}

const item = (fields: Partial<GalleryItem>): GalleryItem => ({ id: "g1", type: "image", createdAt: 0, ...fields });

describe("cloud model presentation", () => {
  it("sorts by tier and keeps the order within a tier", () => {
    const models = [
      { id: "a", tier: "older" },
      { id: "b" },
      { id: "c", tier: "best" },
      { id: "d", tier: "weird" },
      { id: "e", tier: "best" },
    ];
    expect(sortByTier(models).map((model) => model.id)).toEqual(["c", "e", "b", "d", "a"]);
  });

  it.each([
    ["Wan 2.5 Turbo", "Wan"],
    ["Kling2.1 (pro)", "Kling"],
    ["Seedance-1.0", "Seedance"],
    ["HunyuanVideo", "Hunyuan"],
    ["Veo(3)", "Veo"],
  ])("the family of %j is %j", (label, family) => {
    expect(modelFamilyName(label)).toBe(family);
  });

  it("groups families of more than one, puts the rest in Other and older models last", () => {
    const models = [
      { id: "w1", label: "Wan 2.2" },
      { id: "k", label: "Kling 2" },
      { id: "w2", label: "wan 2.5", tier: "best" },
      { id: "old", label: "Wan 2.1", tier: "older" },
    ];
    expect(groupCloudModels(models).map((entry) => [entry.model.id, entry.group])).toEqual([
      ["w2", "wan"],
      ["w1", "wan"],
      ["k", "Other"],
      ["old", "Older models"],
    ]);
  });

  it("shows no group names when there is only one group", () => {
    expect(groupCloudModels([{ id: "a", label: "Flux 1" }, { id: "b", label: "Flux 2" }]).map((entry) => entry.group)).toEqual(["", ""]);
    expect(groupCloudModels([{ id: "a", label: "Flux 1", tier: "older" }]).map((entry) => entry.group)).toEqual(["Older models"]);
  });

  it("badges, intents and freedom marks", () => {
    expect(modelBadges({ id: "x", tier: "best", weights: "open-family" }).map((badge) => badge.text)).toEqual(["Best", "Open family"]);
    expect(modelBadges({ id: "x", weights: "mixed" })).toEqual([]);
    expect(intentForCloudModel("video", { id: "x", t2v: false })).toBe("animate");
    expect(intentForCloudModel("video", { id: "x" })).toBe("video");
    expect(intentForCloudModel("audio", undefined, "Lip sync")).toBe("lipsync");
    expect(freedomBadge({ id: "x", unrestricted: true, unfiltered: "full" })?.text).toBe("Uncensored");
    expect(freedomBadge({ id: "x", unfiltered: "full" })?.title).toBe("Measured: this model answers without refusing. Your account's content policy still applies.");
    expect(freedomBadge({ id: "x", unfiltered: "partial" })).toBeNull();
  });
});

describe("cloud teaser", () => {
  it.each([
    [{ intent: "chat", fit: "big" }, null],
    [{ intent: "image", fit: "big" }, "too-big"],
    [{ intent: "image", fit: "tight" }, null],
    [{ intent: "motion", fit: "tight" }, "partly"],
    [{ intent: "image", macHost: true, macMemoryShort: true }, null],
    [{ intent: "video", macHost: true, macMemoryShort: true, macLongRun: true }, "mac-memory"],
    [{ intent: "lipsync", macHost: true, macLongRun: true, fit: "big" }, "mac-long"],
  ])("%j gives %j", (facts, reason) => {
    expect(cloudFitReason(facts)).toBe(reason);
  });

  it("writes the texts with the task nouns and the credit hint", () => {
    expect(cloudFitText("too-big", "music")).toBe("Too big for this graphics card. Songs run on Velto Cloud.");
    expect(cloudFitText("partly", "lipsync")).toBe("This model only partly fits this graphics card, so a run can take long. Talking videos also run on Velto Cloud.");
    expect(cloudFitText("mac-long", "extend")).toBe("This run takes long on this Mac. Videos also run on Velto Cloud.");
    expect(cloudCreditHint(12345.2)).toBe("About 12,346 credits per run.");
    expect(cloudCreditHint(0)).toBe("");
    const settings = defaultSettings();
    expect(cloudTeasersOn(settings)).toBe(true);
    expect(cloudTeasersOn({ ...settings, appMode: "cloud" })).toBe(false);
    expect(cloudTeasersOn({ ...settings, cloudTeasersEnabled: false })).toBe(false);
  });
});

describe("gallery items", () => {
  it.each([
    [{ label: "Upscaled", prompt: "upscale", intent: "upscale" }, "Upscaled"],
    [{ label: "Poster", prompt: "Poster" }, "Poster"],
    [{ label: "Poster", prompt: "a red fox" }, "Poster · a red fox"],
    [{ prompt: "  a red fox " }, "a red fox"],
    [{ intent: "removebg", model: "bria-rmbg" }, "Background removed · Bria RMBG"],
    [{ intent: "eraser", model: "unknown-id" }, "Object erased"],
    [{ type: "video" as const, model: "bria-rmbg" }, "Clip · Bria RMBG"],
    [{ type: "audio" as const }, "Audio"],
  ])("%j is titled %j", (fields, title) => {
    const labels: Record<string, string> = { "bria-rmbg": "Bria RMBG" };
    expect(galleryTitle(item(fields), (id) => labels[id] ?? id)).toBe(title);
  });

  it("cuts short titles without trailing space", () => {
    expect(galleryShortTitle(item({ prompt: "a fox in the snow at night" }), 9)).toBe("a fox in…");
    expect(galleryShortTitle(item({ prompt: "short" }))).toBe("short");
  });

  it.each([
    ["image/jpeg", "image", "jpg"],
    ["audio/mpeg", "audio", "mp3"],
    ["video/webm", "video", "webm"],
    ["", "video", "mp4"],
    ["application/octet-stream", "audio", "mp3"],
    ["", "image", "png"],
  ])("%j of a %s is .%s", (type, kind, extension) => {
    expect(mediaExtension(type, kind)).toBe(extension);
  });

  it("lists the settings that apply and copies them as text", () => {
    const sd = item({ prompt: "fox", negativePrompt: "blur", model: "juggernaut_xl.safetensors", steps: 30, cfgScale: 6.456, sampler: "euler", seed: 0, width: 1024, height: 768 });
    expect(galleryPromptText(sd)).toBe(
      ["Prompt: fox", "Negative prompt: blur", "Model: juggernaut xl", "Steps: 30", "CFG: 6.46", "Sampler: euler", "Seed: 0", "Size: 1024×768"].join("\n"),
    );
    expect(promptSettings(item({ intent: "upscale", model: "m", toolModel: "4x_ultra.pth", seed: 5 }))).toEqual([["Model", "4x ultra.pth"]]);
    expect(promptSettings(item({ type: "audio", model: "song", seed: 7, steps: 20 }))).toEqual([["Model", "song"], ["Seed", "7"]]);
    expect(promptSettings(item({ intent: "music", type: "video", steps: 4, seed: 3 }))).toEqual([["Seed", "3"]]);
  });

  it("shows what the user wrote beside the rewritten prompt, or the failed rewrite", () => {
    const rewritten = renderText(<PromptDetails item={item({ prompt: "a fox, cinematic", promptOriginal: "fox", rewrittenBy: "Qwen3" })} open />);
    for (const text of ["Prompt", "You wrote", "Copy what you wrote", "Sent to the model", "Copy what was sent to the model", "Rewritten by Qwen3"]) {
      expect(rewritten).toContain(text);
    }
    expect(rewritten.startsWith("Prompt and settings")).toBe(false);
    const failed = renderText(<PromptDetails item={item({ prompt: "fox", improveFailed: true, seed: 4 })} open />);
    for (const text of ["Prompt and settings", "Copy prompt", "Improve my prompt was on, but the rewrite did not work. This run used your own prompt.", "Seed: 4", "Copy prompt and settings"]) {
      expect(failed).toContain(text);
    }
  });

  it("shows nothing for a tool result without a prompt", () => {
    expect(renderText(<PromptDetails item={item({ intent: "upscale", prompt: "upscale", label: "Upscaled" })} />)).toBe("");
  });
});

describe("downloadGalleryItem", () => {
  const deps = (overrides: Partial<DownloadDeps> = {}) => {
    const saved: [number[], string, string][] = [];
    const errors: string[] = [];
    const use: Partial<DownloadDeps> = {
      readMediaFile: async () => "AAEC",
      downloadComfy: vi.fn(async () => undefined),
      freshResultUrl: async () => null,
      fetchBytes: async (url) => ({ bytes: Uint8Array.of(9), type: url.includes("fresh") ? "image/webp" : "" }),
      save: async (bytes, name, extension) => void saved.push([[...bytes], name, extension]),
      macImageEngineActive: () => false,
      setError: (text) => void errors.push(text),
      ...overrides,
    };
    return { use, saved, errors };
  };

  it("saves a local file under its id and extension", async () => {
    const { use, saved } = deps();
    await downloadGalleryItem(item({ localPath: "/out/clip.MP4" }), use);
    expect(saved).toEqual([[[0, 1, 2], "kh-g1.mp4", "mp4"]]);
  });

  it.each([
    [false, NEEDS_ENGINE_TEXT],
    [true, NOT_ON_DISK_TEXT],
  ])("refuses an unavailable render (Mac engine %s)", async (mac, text) => {
    const { use, errors } = deps({ macImageEngineActive: () => mac });
    await downloadGalleryItem(item({ filename: "a.png", unavailable: true }), use);
    expect(errors).toEqual([`Download failed: ${text}`]);
  });

  it("asks the cloud for a fresh address, falls back to the stored one, and says when there is none", async () => {
    const fresh = deps({ freshResultUrl: async () => "https://cdn/fresh" });
    await downloadGalleryItem(item({ jobId: "j1", remoteUrl: "https://cdn/old.png" }), fresh.use);
    expect(fresh.saved).toEqual([[[9], "kh-g1.webp", "webp"]]);
    const expired = deps();
    const fetched: string[] = [];
    await downloadGalleryItem(item({ type: "video", jobId: "j1", remoteUrl: "https://cdn/old" }), {
      ...expired.use,
      fetchBytes: async (url) => (fetched.push(url), { bytes: Uint8Array.of(1), type: "" }),
    });
    expect(fetched).toEqual(["https://cdn/old"]);
    expect(expired.saved[0][1]).toBe("kh-g1.mp4");
    const none = deps();
    await downloadGalleryItem(item({}), none.use);
    expect(none.errors).toEqual([`Download failed: ${NO_SOURCE_TEXT}`]);
  });
});
