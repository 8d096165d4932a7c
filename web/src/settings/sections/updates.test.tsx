import { act } from "react";
import { createRoot, type Root } from "react-dom/client";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { installFakeShell, type FakeShell } from "../../bridge/test_shell";
import { useUpdaterStore, type UpdaterState } from "../../update/updater_store";
import { UpdatesSection } from "./updates";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

let host: HTMLDivElement;
let root: Root;
let shell: FakeShell | null = null;
const initial = useUpdaterStore.getState();
beforeEach(() => {
  host = document.createElement("div");
  document.body.appendChild(host);
  root = createRoot(host);
});
afterEach(() => {
  act(() => root.unmount());
  host.remove();
  shell?.uninstall();
  shell = null;
  useUpdaterStore.setState(initial, true);
});

const OFFER: Partial<UpdaterState> = {
  currentVersion: "3.0.11",
  latestVersion: "3.0.12",
  updateAvailable: true,
  releaseNotes: "- one\n- two\n- three\n- four\n- five",
};
function show(state: Partial<UpdaterState>, inShell = true) {
  if (inShell) shell = installFakeShell();
  useUpdaterStore.setState(state);
  act(() => root.render(<UpdatesSection />));
}
const buttons = () => [...host.querySelectorAll("button")].map((button) => button.textContent);
const notes = () => [...host.querySelectorAll("li")].map((item) => item.textContent);

describe("the updates section", () => {
  it.each([
    { status: "idle", action: "Download Update", notes: ["one", "two", "three", "four"] },
    { status: "downloading", action: null, notes: [] },
    { status: "downloaded", action: "Restart Now", notes: [] },
    { status: "installing", action: "Installing...", notes: ["one", "two", "three", "four"] },
    { status: "error", action: "Retry", notes: ["one", "two", "three", "four"] },
  ] as const)("an offered update while $status", ({ status, action, notes: shown }) => {
    show({ ...OFFER, downloadStatus: status, downloadProgress: 40, downloadedBytes: 4096, totalBytes: 10240 });
    expect(host.textContent).toContain("Update available!");
    expect(host.textContent).toContain("Latest Versionv3.0.12");
    expect(notes()).toEqual(shown);
    if (action) expect(buttons()).toContain(action);
    else expect(host.textContent).toContain("Downloading...");
    if (status === "downloading") expect(host.textContent).toContain("40%");
    if (status === "downloaded") expect(host.textContent).toContain("Download complete");
  });

  it("outside the desktop app offers the release page, and a dismissed version its badge again", () => {
    show({ ...OFFER, dismissed: "3.0.12" }, false);
    expect(buttons()).toContain("View Release");
    expect(buttons()).not.toContain("Download Update");
    expect(buttons()).toContain("Show Badge Again");
  });

  it("an offer that is not newer shows the state line instead", () => {
    show({ ...OFFER, latestVersion: "3.0.11", lastChecked: Date.now() });
    expect(host.textContent).not.toContain("Update available!");
    expect(host.textContent).not.toContain("Latest Version");
    expect(host.textContent).toContain("You are on the latest version.Last checked just now");
  });

  it("the check button waits while a check runs", () => {
    show({ isChecking: true });
    const check = [...host.querySelectorAll("button")].find((button) => button.textContent === "Checking...");
    expect(check?.disabled).toBe(true);
  });
});
