// The texts for a ComfyUI that does not come up, the device line, and why an
// installed pack's node is still missing.
import { describe, expect, it } from "vitest";
import { BROKEN_ENV_TEXT, brokenEnvHint, comfyStartFailureText, deviceLine, packLoadFailureText, withEnvHint } from "./start_texts";

describe("ComfyUI start texts", () => {
  const title = "ComfyUI did not come up.";
  it.each([
    ["no lines", [], "", `${title} Check Settings → AI Backends.`],
    ["blank lines only", ["  ", ""], "", `${title} Check Settings → AI Backends.`],
    ["the last six non-empty lines", ["1", "2", "", "3", "4", "5", "6", " 7 "], "", `${title} Its last output:\n2\n3\n4\n5\n6\n7`],
    ["a hint", ["Traceback"], "  Repair it.  ", `${title} Its last output:\nTraceback\n\nRepair it.`],
  ])("%s", (_name, lines, hint, text) => {
    expect(comfyStartFailureText(title, lines, hint)).toBe(text);
  });

  it.each([
    [{ hint: "  Close the other ComfyUI.  ", envBroken: true }, "Close the other ComfyUI."],
    [{ hint: "", envBroken: true }, BROKEN_ENV_TEXT],
    [{ envBroken: "true" }, ""],
    [null, ""],
  ])("brokenEnvHint(%j)", (status, hint) => {
    expect(brokenEnvHint(status)).toBe(hint);
  });

  it("appends a hint once", () => {
    expect(withEnvHint("Failed.", "Repair.")).toBe("Failed.\n\nRepair.");
    expect(withEnvHint("Failed.\n\nRepair.", "Repair.")).toBe("Failed.\n\nRepair.");
    expect(withEnvHint("Failed.", "  ")).toBe("Failed.");
  });

  it.each([
    [["Total VRAM 8000 MB", "Device: cuda:0 NVIDIA RTX : cudaMallocAsync", "Starting server"], "Device: cuda:0 NVIDIA RTX : cudaMallocAsync"],
    [["[ComfyUI] Device: cpu"], "Device: cpu"],
    [["Device: cpu", "Device:  "], ""],
    [["nothing here"], ""],
  ])("deviceLine(%j) → %j", (lines, line) => {
    expect(deviceLine(lines)).toBe(line);
  });
});

describe("packLoadFailureText", () => {
  const loaded = (line: string) => `ComfyUI could not load ComfyUI-GGUF, so the UnetLoaderGGUF node is missing. ComfyUI reported: ${line}`;
  const silent =
    "Installed ComfyUI-GGUF and restarted ComfyUI, but it still isn't listing the UnetLoaderGGUF node, and ComfyUI printed no import error for it. Restart ComfyUI under Settings, AI Backends, then try again.";
  const importFailed = "0.1 seconds (IMPORT FAILED): /c/custom_nodes/ComfyUI-GGUF";
  const cannot = (why: string) => `Cannot import /c/custom_nodes/ComfyUI-GGUF module for custom nodes: ${why}`;

  it.each([
    ["the newest Cannot import line, from the phrase on", ["[ComfyUI] " + cannot("No module named 'gguf'"), "Traceback", cannot("DLL load failed")], loaded(cannot("DLL load failed"))],
    ["Cannot import wins over a newer IMPORT FAILED line", [cannot("No module named 'gguf'"), importFailed], loaded(cannot("No module named 'gguf'"))],
    ["an IMPORT FAILED line alone, whole and trimmed", ["Import times for custom nodes:", `   ${importFailed}  `], loaded(importFailed)],
    ["colour codes removed before reading", ["\u001b[31m" + cannot("boom") + "\u001b[0m"], loaded(cannot("boom"))],
    ["a colour code inside the phrase still matches", ["\u001b[1;31mCannot\u001b[0m import ComfyUI-GGUF: x"], loaded("Cannot import ComfyUI-GGUF: x")],
    ["another pack's failure does not count", ["Cannot import /c/custom_nodes/Other module for custom nodes: x", "0.0 seconds (IMPORT FAILED): /c/custom_nodes/Other"], silent],
    ["no import error at all", ["Starting server", "To see the GUI go to: http://127.0.0.1:8188"], silent],
    ["no console lines", [], silent],
  ])("%s", (_name, lines, text) => {
    expect(packLoadFailureText("ComfyUI-GGUF", "UnetLoaderGGUF", lines)).toBe(text);
  });
});
