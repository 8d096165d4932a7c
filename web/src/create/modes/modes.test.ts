import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { useSettingsStore } from "../../stores/settings_store";
import { renderStallBudgetMs, runToolWithLimit, stallText, toolTimeLimitMs } from "./budgets";
import { NO_MAC_FACTS, modeAvailable, modeCannotRun, modesOffered, promptNeeded, usesLocalPrompt, type LaneFacts } from "./mode_rules";
import { CREATE_MODES } from "./modes";
import { musicFields, musicHelpLines, musicLength, musicModelInfo, type MusicModelInfo } from "./music_texts";

describe("render stall budget", () => {
  it.each([
    ["image", {}, 20],
    ["image", { imageGenTimeoutMinutes: 0 }, 20],
    ["image", { imageGenTimeoutMinutes: 0.5 }, 1],
    ["image", { imageGenTimeoutMinutes: 45 }, 45],
    ["video", { videoGenTimeoutMinutes: 0 }, 60],
    ["video", { videoGenTimeoutMinutes: 5, imageGenTimeoutMinutes: 90 }, 5],
  ] as const)("%s with %j gives %d minutes", (kind, settings, minutes) => {
    expect(renderStallBudgetMs(kind, settings)).toBe(minutes * 60_000);
  });

  it("reads the settings store when no settings are given", () => {
    useSettingsStore.getState().updateSettings({ imageGenTimeoutMinutes: 3 });
    expect(renderStallBudgetMs("image")).toBe(180_000);
  });

  it.each([
    [90_000, "Generation stalled: no progress from ComfyUI for 2 minutes."],
    [60_000, "Generation stalled: no progress from ComfyUI for 1 minute."],
    [10_000, "Generation stalled: no progress from ComfyUI for 1 minute."],
    [1_200_000, "Generation stalled: no progress from ComfyUI for 20 minutes."],
  ])("a budget of %d ms reads %s", (ms, text) => {
    expect(stallText(ms)).toBe(text);
  });
});

describe("tool time limits", () => {
  it.each([
    ["shell_execute", { timeout: 30000 }, {}, 45_000],
    ["shell_execute", {}, {}, 615_000],
    ["shell_execute", { timeout: -5 }, {}, 615_000],
    ["shell_execute", { timeout: "30000" }, {}, 615_000],
    ["run_workflow", { background: true }, {}, 60_000],
    ["run_workflow", { background: "true" }, {}, 2_147_483_000],
    ["delegate_task", {}, {}, 2_147_483_000],
    ["computer_task", {}, {}, 2_147_483_000],
    ["image_generate", {}, { imageGenTimeoutMinutes: 0 }, 20 * 60_000 + 120_000],
    ["image_generate", {}, { imageGenTimeoutMinutes: 0.25 }, 60_000 + 120_000],
    ["video_generate", {}, {}, 60 * 60_000 + 120_000],
    ["file_read", {}, {}, 60_000],
  ] as const)("%s with %j and %j gets %d ms", (tool, args, settings, ms) => {
    expect(toolTimeLimitMs(tool, args, settings)).toBe(ms);
  });
});

describe("a tool run with a limit", () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it("aborts a run that outlives its limit and fails with the time-out text", async () => {
    let seen: AbortSignal | undefined;
    const call = runToolWithLimit("web_fetch", 1499, (signal) => {
      seen = signal;
      return new Promise<string>(() => {});
    });
    const outcome = call.catch((error: Error) => error.message);
    await vi.advanceTimersByTimeAsync(1498);
    expect(seen?.aborted).toBe(false);
    await vi.advanceTimersByTimeAsync(1);
    expect(await outcome).toBe("Tool execution timed out: web_fetch (1s)");
    expect(seen?.aborted).toBe(true);
    expect(vi.getTimerCount()).toBe(0);
  });

  it("passes an outer stop to the run and lets go of the outer signal when done", async () => {
    const outer = new AbortController();
    const remove = vi.spyOn(outer.signal, "removeEventListener");
    const call = runToolWithLimit(
      "shell_execute",
      60_000,
      (signal) => new Promise<string>((_, reject) => signal.addEventListener("abort", () => reject(new Error("stopped by the user")))),
      outer.signal,
    );
    outer.abort();
    await expect(call).rejects.toThrow("stopped by the user");
    expect(remove).toHaveBeenCalledWith("abort", expect.any(Function));
    expect(vi.getTimerCount()).toBe(0);
  });

  it("answers what the run answers and leaves no timer behind; an outer signal already stopped reaches the run at once", async () => {
    await expect(runToolWithLimit("file_read", 60_000, async () => "ok")).resolves.toBe("ok");
    await expect(runToolWithLimit("file_read", 60_000, async () => Promise.reject(new Error("no such file")))).rejects.toThrow("no such file");
    expect(vi.getTimerCount()).toBe(0);
    const stopped = AbortSignal.abort();
    await expect(runToolWithLimit("file_read", 60_000, async (signal) => String(signal.aborted), stopped)).resolves.toBe("true");
  });

  it("fails a run that throws before it returns a promise, without leaving the timer", async () => {
    const call = runToolWithLimit("file_read", 60_000, () => {
      throw new Error("bad arguments");
    });
    await expect(call).rejects.toThrow("bad arguments");
    expect(vi.getTimerCount()).toBe(0);
  });
});

describe("modes and lanes", () => {
  const linux: LaneFacts = { backend: "local", isMac: false };
  const cloud: LaneFacts = { backend: "cloud", isMac: false };
  const bareMac: LaneFacts = { backend: "local", isMac: true, mac: NO_MAC_FACTS };
  const fullMac: LaneFacts = {
    backend: "local",
    isMac: true,
    mac: { startImageVideo: true, modelEdits: true, upscaler: true, musicEngine: true, motionModel: true, talkingTab: true },
  };
  const ids = (lane: LaneFacts, teasers: boolean) => modesOffered(lane, teasers).map((m) => m.id);

  it("has twelve modes in bar order", () => {
    expect(CREATE_MODES.map((m) => m.id)).toEqual([
      "image", "edit", "removebg", "upscale", "eraser", "video", "animate", "character", "lipsync", "music", "extend", "motion",
    ]);
  });

  it("never runs Erase Object locally, on any host; the cloud runs everything", () => {
    for (const lane of [linux, bareMac, fullMac]) expect(modeAvailable("eraser", lane, true)).toBe(false);
    expect(ids(linux, false)).not.toContain("eraser");
    expect(ids(linux, true)).toHaveLength(12);
    expect(CREATE_MODES.every((m) => modeAvailable(m.id, cloud, false))).toBe(true);
    expect(ids(linux, false)).toEqual(CREATE_MODES.map((m) => m.id).filter((id) => id !== "eraser"));
  });

  it("on a Mac without a start-image video model offers Animate and Extend only as teasers", () => {
    expect(ids(bareMac, true)).toEqual(expect.arrayContaining(["animate", "extend"]));
    expect(modeCannotRun("animate", bareMac)).toBe(true);
    expect(ids(bareMac, false)).toEqual(["image", "removebg", "video", "character"]);
    const withVideo: LaneFacts = { ...bareMac, mac: { ...NO_MAC_FACTS, startImageVideo: true } };
    expect(ids(withVideo, false)).toEqual(["image", "removebg", "video", "animate", "character", "extend"]);
    expect(ids(fullMac, false)).toEqual(CREATE_MODES.map((m) => m.id).filter((id) => id !== "eraser"));
  });

  it("asks for a prompt where the mode needs one, and for a character only in its use tab", () => {
    expect(CREATE_MODES.filter((m) => promptNeeded(m.id, false)).map((m) => m.id)).toEqual(["image", "edit", "video", "animate", "music", "extend"]);
    expect(promptNeeded("character", true)).toBe(true);
    expect(usesLocalPrompt("motion", "local")).toBe(true);
    expect(usesLocalPrompt("motion", "cloud")).toBe(false);
    expect(usesLocalPrompt("video", "local")).toBe(false);
  });
});

describe("music texts", () => {
  const plain: MusicModelInfo = { studio: false, lyrics: true };
  const noLyrics: MusicModelInfo = { studio: false, lyrics: false };
  const lyricsMain: MusicModelInfo = { studio: true, promptField: "lyrics", stringOptions: ["style"], duration: null };
  const styleMain: MusicModelInfo = {
    studio: true,
    promptField: "prompt",
    stringOptions: ["lyrics"],
    duration: { minimum: 10_000, maximum: 300_000, divisor: 1000, field: "music_length_ms" },
  };

  it.each([
    [plain, { main: "style", second: "lyrics", option: null }],
    [noLyrics, { main: "style", second: null, option: null }],
    [lyricsMain, { main: "lyrics", second: "style", option: "style" }],
    [{ ...lyricsMain, stringOptions: ["prompt"] }, { main: "lyrics", second: "style", option: "prompt" }],
    [{ ...lyricsMain, stringOptions: [] }, { main: "lyrics", second: null, option: null }],
    [styleMain, { main: "style", second: "lyrics", option: "lyrics" }],
  ] as const)("fields of %j", (info, fields) => {
    expect(musicFields(info)).toEqual(fields);
  });

  it("sizes the length control by the model: 5..240 by default, the studio option rounded inward, none when unbounded", () => {
    expect(musicLength(plain)).toEqual({ min: 5, max: 240, step: 5, option: null });
    expect(musicLength(styleMain)).toEqual({ min: 10, max: 300, step: 5, option: "music_length_ms" });
    expect(musicLength({ ...styleMain, duration: { minimum: 3, maximum: 47, divisor: 1, field: "duration" } })).toMatchObject({ min: 5, max: 45 });
    expect(musicLength(lyricsMain)).toBeNull();
  });

  it("writes the help lines per lane and fields", () => {
    expect(musicHelpLines("local", null)).toHaveLength(5);
    expect(musicHelpLines("cloud", plain)).toEqual([
      "Make it sing your words",
      "The prompt sets the style: comma-separated tags like slow jazz, smoky female vocals, upright bass.",
      "Open Lyrics to write your own words. Structure them with [Verse], [Chorus] and [Bridge] markers and write in the language you want sung.",
      "Plain lines get wrapped in a [Verse] for you. Leave the lyrics box empty for an instrumental track.",
      "The length slider bills per second, tracks can run up to 4 minutes.",
    ]);
    expect(musicHelpLines("cloud", noLyrics)[2]).toBe("This model writes its own lyrics from the prompt.");
    expect(musicHelpLines("cloud", lyricsMain).slice(1)).toEqual([
      "The prompt takes your lyrics, and the model sings them as written. Structure them with [Verse], [Chorus] and [Bridge] markers and write in the language you want sung.",
      "Open Style to set genre, mood and voice: comma-separated tags like slow jazz, smoky female vocals, upright bass.",
      "This model decides the length of the track itself.",
    ]);
    expect(musicHelpLines("cloud", styleMain).at(-1)).toBe("The length slider sets how long the track runs, up to 5 minutes.");
  });

  it("reads the catalogue's music models", () => {
    expect(musicModelInfo("ace-step-1.5")).toEqual({ studio: false, lyrics: true });
    expect(musicFields(musicModelInfo("mureka-song")).main).toBe("lyrics");
    expect(musicLength(musicModelInfo("eleven-music"))).toEqual({ min: 10, max: 300, step: 5, option: "music_length_ms" });
  });
});
