import { describe, expect, it } from "vitest";
import { looksLikePath } from "./civitai_key_check";
import { engineRunningLine, macLayerWording, parseAutoCount, parseContextLength, quantizedVWithoutFlash } from "./engine_tuning_rules";
import { handOverNote, isInsideAny, macAsksForAccess } from "./storage/folder_texts";
import { moveOutcomeLine, needsMove, runtimeEntryLine, type RuntimeEntry } from "./storage/runtime_texts";

describe("CivitAI key or path", () => {
  it.each([
    ["D:\\Models", true],
    ["d:/models", true],
    ["\\\\server\\share", true],
    ["/mnt/x", true],
    ["~/models", true],
    ["~\\models", true],
    ["models/sdxl", true],
    ["  /mnt/x  ", true],
    ["a1b2c3d4e5f60718293a4b5c6d7e8f90", false],
    ["  a1b2c3d4e5f60718293a4b5c6d7e8f90\n", false],
    ["~models", false],
    ["C:", false],
    ["", false],
  ])("%j → %s", (text, path) => {
    expect(looksLikePath(text)).toBe(path);
  });
});

describe("engine tuning fields", () => {
  it.each([
    ["4096", 4096],
    ["4096.7", 4096],
    ["0", 0],
    ["-5", 0],
    ["", 0],
    ["lots", 0],
  ])("context %j → %d", (text, value) => {
    expect(parseContextLength(text)).toBe(value);
  });

  it.each([
    ["8", 8],
    ["-1", -1],
    ["-7", -1],
    ["2.9", 2],
    ["", -1],
    ["auto", -1],
  ])("threads and layers %j → %d", (text, value) => {
    expect(parseAutoCount(text)).toBe(value);
  });

  it.each([
    { cacheTypeV: "q8_0", flashAttn: "off", blocked: true },
    { cacheTypeV: "bf16", flashAttn: "off", blocked: true },
    { cacheTypeV: "q8_0", flashAttn: "auto", blocked: false },
    { cacheTypeV: "q4_0", flashAttn: "on", blocked: false },
    { cacheTypeV: "f16", flashAttn: "off", blocked: false },
  ])("V $cacheTypeV with flash attention $flashAttn blocks the restart: $blocked", ({ blocked, ...tuning }) => {
    expect(quantizedVWithoutFlash(tuning)).toBe(blocked);
  });

  it.each([
    { status: null, line: "Engine not running, settings apply automatically on the next start." },
    { status: { running: true, healthy: true, port: 8127, model_path: "/m/Qwen3-4B.Q4_0.gguf", ctx: 8192 }, line: "Engine running · Qwen3-4B.Q4_0 · ctx 8192" },
    { status: { running: true, healthy: false, port: 8127, model_path: null, ctx: null }, line: "Engine running" },
  ])("running line $line", ({ status, line }) => {
    expect(engineRunningLine(status)).toBe(line);
  });

  it("words the layer lines for a Mac", () => {
    expect(macLayerWording("GPU layers: 0, the GPU start failed")).toBe("Graphics layers: 0, the graphics unit start failed");
  });
});

describe("folders", () => {
  const engine = ["/home/u/.local/share/Velto AI/models", "D:\\AI\\Models"];
  it.each([
    ["/home/u/.local/share/Velto AI/models", true],
    ["/home/u/.local/share/Velto AI/models/", true],
    ["/home/u/.local/share/velto ai/Models/voice", true],
    ["d:/ai/models/python", true],
    ["D:\\AI\\ModelsElsewhere", false],
    ["/home/u/.local/share/Velto AI", false],
    ["/opt/velto-runtime", false],
  ])("%j inside an engine folder: %s", (path, inside) => {
    expect(isInsideAny(path, engine)).toBe(inside);
  });

  it.each([
    ["/Users/ann/Desktop/models", true],
    ["/users/ann/DOWNLOADS", true],
    ["/Users/ann/Documents/x/y", true],
    ["/Users/ann/Models", false],
    ["/Volumes/Desktop/models", false],
  ])("the Mac asks for %j: %s", (path, asks) => {
    expect(macAsksForAccess(path)).toBe(asks);
  });

  it("says what reached ComfyUI unless the scan already explained the folder", () => {
    const passed = { status: "ok", folders: ["checkpoints", "loras"] };
    expect(handOverNote(passed, "ok", false)).toBe(
      "Image and video: Velto AI passes checkpoints, loras from this folder to ComfyUI. ComfyUI finds those models the next time it starts.",
    );
    expect(handOverNote(passed, "unreachable", false)).toBeNull();
    expect(handOverNote({ status: "ok", folders: [] }, "truncated", false)).toContain('"checkpoints", "loras", "vae", …');
    expect(handOverNote({ status: "unknown", folders: [] }, "ok", false)).toBeNull();
  });
});

describe("voice and Python folder lines", () => {
  const entry = (patch: Partial<RuntimeEntry>): RuntimeEntry => ({ kind: "voice", path: "/x", installed: true, bytes: 0, atTarget: true, ...patch });
  it.each([
    { entry: entry({ installed: false }), chosen: true, line: "Not installed. A new install goes here." },
    { entry: entry({ bytes: 1.5 * 1024 ** 3 }), chosen: true, line: "Installed here (1.5 GB)." },
    { entry: entry({}), chosen: false, line: "Installed here." },
    { entry: entry({ atTarget: false, bytes: 2048 }), chosen: true, line: "Installed in the old folder (2.0 KB). It keeps working there until you move it." },
    { entry: entry({ atTarget: false }), chosen: false, line: "Installed in a folder chosen earlier. It keeps working there." },
  ])("$line", ({ entry: item, chosen, line }) => {
    expect(runtimeEntryLine(item, chosen)).toBe(line);
  });

  it("offers the move only for a chosen folder with something installed elsewhere", () => {
    const status = (chosen: string, entries: RuntimeEntry[]) => ({ chosen, defaultFolder: "/d", moving: false, entries });
    expect(needsMove(status("/new", [entry({ atTarget: false })]))).toBe(true);
    expect(needsMove(status("", [entry({ atTarget: false })]))).toBe(false);
    expect(needsMove(status("/new", [entry({ atTarget: false, installed: false }), entry({})]))).toBe(false);
  });

  it.each([
    [{ kind: "python", status: "moved", to: "/new/python", detail: "" }, "Velto AI's own Python: moved to /new/python."],
    [{ kind: "voice", status: "movedOldKept", to: "/new/voice", detail: "The old copy could not be moved to the Trash." }, "Voice engine: moved to /new/voice. The old copy could not be moved to the Trash."],
    [{ kind: "piperVoices", status: "failed", to: "", detail: "The disk is full." }, "Read-aloud voices: not moved. The disk is full."],
    [{ kind: "voice", status: "skipped", to: "", detail: "" }, "Voice engine: not moved."],
  ])("outcome %j", (outcome, line) => {
    expect(moveOutcomeLine(outcome)).toBe(line);
  });
});
