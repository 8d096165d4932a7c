import { act } from "react";
import { createRoot, type Root } from "react-dom/client";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { HelpLine, SectionBox, sectionAnchor } from "./controls";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

describe("section anchors", () => {
  it.each([
    ["Hardware (GPU picker)", "set-hardware-gpu-picker"],
    ["Maker Tools (OpenSCAD, Blender, Arduino)", "set-maker-tools-openscad-blender-arduino"],
    ["Image / Video Generation Timeouts", "set-image-video-generation-timeouts"],
    ["Voice & Remote", "set-voice-remote"],
    ["Velto Engine (expert)", "set-velto-engine-expert"],
    ["  --Spaced  out--  ", "set-spaced-out"],
    ["Ünïcode Café", "set-n-code-caf"],
  ])("%s → %s", (title, anchor) => {
    expect(sectionAnchor(title)).toBe(anchor);
  });
});

describe("section box and help line", () => {
  let host: HTMLDivElement;
  let root: Root;
  beforeEach(() => {
    host = document.createElement("div");
    document.body.appendChild(host);
    root = createRoot(host);
  });
  afterEach(() => {
    act(() => root.unmount());
    host.remove();
  });

  it("mounts the body only while open and points the title button at it", async () => {
    act(() =>
      root.render(
        <SectionBox title="Chat Backup">
          <p id="inside">body</p>
        </SectionBox>,
      ),
    );
    const button = host.querySelector("button")!;
    expect(host.querySelector("section")!.id).toBe("set-chat-backup");
    expect(button.getAttribute("aria-controls")).toBe("set-chat-backup-body");
    expect(button.getAttribute("aria-expanded")).toBe("false");
    expect(host.querySelector("#inside")).toBeNull();
    act(() => button.click());
    expect(button.getAttribute("aria-expanded")).toBe("true");
    expect(host.querySelector("#set-chat-backup-body #inside")).not.toBeNull();
    act(() => button.click());
    // Gone once the closing animation has run.
    await act(() => new Promise((resolve) => setTimeout(resolve, 200)));
    expect(host.querySelector("#inside")).toBeNull();
  });

  it.each([
    ["beginners", true],
    ["storage", true],
    ["persona-sampling", true],
    ["dictation", true],
    ["toString", false],
    ["unknown-topic", false],
  ])("help line for %s renders: %s", (topic, renders) => {
    act(() => root.render(<HelpLine topic={topic} />));
    expect(host.textContent !== "").toBe(renders);
  });
});
