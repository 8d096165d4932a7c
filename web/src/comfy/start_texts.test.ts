// The texts for a ComfyUI that does not come up, and the device line.
import { describe, expect, it } from "vitest";
import { BROKEN_ENV_TEXT, brokenEnvHint, comfyStartFailureText, deviceLine, withEnvHint } from "./start_texts";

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
