// The stage's setup cards as a user sees them: the texts of a kind, the
// button starting the setup through the provider, the running state with
// its status and Cancel, and a failed setup's dismissible error.
import { act } from "react";
import { createRoot, type Root } from "react-dom/client";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { resetCreateStoreForTests, useCreateStore } from "../create_store";
import { CreateExpContext } from "./context";
import { resetSetupsForTests } from "./setup_registry";
import { BundleSetupCard, CapabilitySetupCard } from "./SetupCards";
import type { CreateExpValue } from "./types";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

let root: Root;
let host: HTMLElement;

beforeEach(() => {
  resetCreateStoreForTests();
  host = document.createElement("div");
  document.body.append(host);
  root = createRoot(host);
});
afterEach(() => {
  act(() => root.unmount());
  host.remove();
  resetSetupsForTests();
});

function render(node: React.ReactNode, value: Partial<CreateExpValue> = {}) {
  act(() => root.render(<CreateExpContext.Provider value={value as CreateExpValue}>{node}</CreateExpContext.Provider>));
}

const text = () => host.textContent ?? "";
const button = (label: string) => [...host.querySelectorAll("button")].find((b) => b.textContent === label || b.getAttribute("aria-label") === label);

async function click(label: string) {
  await act(async () => button(label)!.click());
}

describe("setup cards", () => {
  it("offers a capability, shows it running with its status, and keeps a failure until dismissed", async () => {
    let fail!: (error: Error) => void;
    const installCapability = vi.fn((_capability, onStatus: (text: string) => void) => {
      onStatus("Restarting ComfyUI to register the node…");
      return new Promise<void>((_resolve, reject) => (fail = reject));
    });
    render(<CapabilitySetupCard capability="rmbg" />, { installCapability });
    expect(text()).toContain("Background removal needs a one-time download");
    expect(text()).toContain(
      "The AI cutout runs fully locally (ComfyUI-RMBG). This installs the node now. The 885 MB cutout model downloads automatically on your first cutout.",
    );

    await click("Download & install");
    expect(installCapability).toHaveBeenCalledWith("rmbg", expect.any(Function), expect.any(AbortSignal));
    expect(text()).toContain("Setting this up for you");
    expect(text()).toContain("This installs a small node pack and restarts ComfyUI. Cancel any time.");
    expect(text()).toContain("Restarting ComfyUI to register the node…");

    // Leaving the screen and coming back shows the same run.
    render(null, { installCapability });
    render(<CapabilitySetupCard capability="rmbg" />, { installCapability });
    expect(text()).toContain("Restarting ComfyUI to register the node…");
    expect(button("Download & install")).toBeUndefined();

    await act(async () => fail(new Error("Failed to install ComfyUI-RMBG: git clone failed")));
    expect(text()).toContain("Failed to install ComfyUI-RMBG: git clone failed");
    expect(text()).toContain("Background removal needs a one-time download");
    await click("Dismiss");
    expect(text()).not.toContain("git clone failed");
  });

  it("cancels a bundle setup through its signal, with the ComfyUI texts", async () => {
    const installModelBundle = vi.fn(
      (_kind, _onStatus, signal: AbortSignal) =>
        new Promise<void>((_resolve, reject) => signal.addEventListener("abort", () => reject(new Error("Cancelled. Files that finished are kept, the one in flight was dropped.")))),
    );
    render(<BundleSetupCard kind="upscale" />, { installModelBundle });
    expect(text()).toContain("Local Enhance Image needs a one-time download");
    await click("Download & install");
    expect(text()).toContain("Installing…");
    expect(text()).toContain(
      "Follow it in the Downloads tray up top. You can cancel any time, which stops the download and drops what it had so far.",
    );
    expect(button("Cancel")!.title).toBe("Stops the setup. A download in flight is dropped, finished files stay.");
    await click("Cancel");
    expect(text()).toContain("Cancelled. Files that finished are kept, the one in flight was dropped.");
  });

  it.each([
    ["video", "The lane needs a text-to-video model, so this installs Wan 2.1 · 1.3B (~"],
    ["animate", "The lane needs an image-to-video model, so this installs Wan 2.2 · TI2V 5B (~"],
  ])("names the video starter for %s without its bracketed suffix", (intent, sentence) => {
    useCreateStore.setState({ intent } as never);
    render(<BundleSetupCard kind="video" />);
    expect(text()).toContain("Local video generation needs a one-time download");
    expect(text()).toContain(`This sets up everything for a fully local run: ComfyUI itself if it’s missing, plus the starter model files. ${sentence}`);
    expect(text()).toMatch(/ GB, [^)]+ VRAM\)\./);
  });
});
