import { act } from "react";
import { createRoot, type Root } from "react-dom/client";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { resetBridgeForTests } from "../../bridge/backend";
import { installFakeShell, type FakeShell } from "../../bridge/test_shell";
import { setNodePackCatalogue } from "../../comfy/node_pack_catalogue";
import { waitFor } from "../../testing/comfy_standin";
import { MissingPacksPanel } from "./MissingPacksPanel";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

let host: HTMLDivElement;
let root: Root;
let shell: FakeShell;
let finishInstall: () => void;

beforeEach(() => {
  resetBridgeForTests();
  setNodePackCatalogue({
    kj: { repo: "https://example.invalid/kj.git", name: "KJNodes", requiredNodes: ["ImageResizeKJv2"] },
    vhs: { repo: "https://example.invalid/vhs.git", name: "Video Helper Suite", requiredNodes: ["VHS_VideoCombine"] },
  });
  let logged = 0;
  shell = installFakeShell({
    custom_node_log: (args) => {
      if (args.since === undefined) return { lines: [], next: 0 };
      const lines = logged < 8 ? Array.from({ length: 8 }, (_, i) => `line ${i + 1}`) : [];
      logged = 8;
      return { lines, next: 8 };
    },
    install_custom_node: () => new Promise((resolve) => (finishInstall = () => resolve({ status: "installed" }))),
    stop_comfyui: () => null,
    comfyui_status: () => ({ running: false }),
    start_comfyui: () => null,
  });
  host = document.createElement("div");
  document.body.appendChild(host);
  root = createRoot(host);
});
afterEach(() => {
  act(() => root.unmount());
  host.remove();
  shell.uninstall();
  setNodePackCatalogue(null);
});

const text = () => host.textContent ?? "";
const button = (label: string) => [...host.querySelectorAll("button")].find((b) => b.textContent === label)!;

describe("the missing packs panel", () => {
  it("installs the known packs with the last six log lines showing, then restarts ComfyUI", async () => {
    await act(async () => root.render(<MissingPacksPanel types={["VHS_VideoCombine", "ImageResizeKJv2", "Mystery", "Odd"]} />));
    expect(text()).toContain("KJNodes for ImageResizeKJv2");
    expect(text()).toContain("Video Helper Suite for VHS_VideoCombine");
    expect(text()).toContain("Velto AI does not know which pack brings these nodes: Mystery, Odd. Find the pack that provides them");
    await act(async () => button("Install these 2 packs").click());
    await waitFor(() => text().includes("line 8") && shell.calls.some((c) => c.cmd === "install_custom_node"), "the install log", 5_000);
    expect(text()).toContain("Installing KJNodes…");
    expect(host.querySelector("pre")!.textContent).toBe(["line 3", "line 4", "line 5", "line 6", "line 7", "line 8"].join("\n"));
    await act(async () => finishInstall());
    await waitFor(() => shell.calls.filter((c) => c.cmd === "install_custom_node").length === 2, "the second pack", 5_000);
    await act(async () => finishInstall());
    await waitFor(() => text().includes("Installed. Restart ComfyUI to load the new nodes, then import the workflow again."), "the installed text", 5_000);
    expect(shell.calls.filter((c) => c.cmd === "install_custom_node").map((c) => c.args.nodeName)).toEqual(["KJNodes", "Video Helper Suite"]);
    await act(async () => button("Restart ComfyUI").click());
    await waitFor(() => text().includes("ComfyUI restarted. Import the workflow again."), "the restart", 5_000);
    expect(shell.calls.map((c) => c.cmd).filter((c) => c.endsWith("_comfyui"))).toEqual(["stop_comfyui", "start_comfyui"]);
  });

  it("shows an install failure and offers the install again", async () => {
    shell.handlers.install_custom_node = () => ({ status: "failed" });
    await act(async () => root.render(<MissingPacksPanel types={["ImageResizeKJv2"]} />));
    await act(async () => button("Install KJNodes").click());
    await waitFor(() => host.querySelector('[role="alert"]'), "the failure", 5_000);
    expect(host.querySelector('[role="alert"]')!.textContent).toBe('Failed to install KJNodes: KJNodes: backend reported status "failed"');
    expect(button("Install KJNodes").disabled).toBe(false);
  });
});
