// The two ComfyUI sections against a fake shell: the status line, host and
// port rules, the start watch, the install block, and the node-pack rows,
// link check and results.
import { act, type ReactElement } from "react";
import { createRoot, type Root } from "react-dom/client";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { resetBridgeForTests } from "../../bridge/backend";
import { installFakeShell, type FakeShell, type Handler } from "../../bridge/test_shell";
import { getComfyHost, getComfyPort } from "../../comfy/address";
import { useComfyInstallStore } from "../../comfy/install_store";
import { ComfyNodePacksSection } from "./comfy_node_packs";
import { ComfyuiSection } from "./comfyui";
import { folderSourceLabel, parsePort, readComfyStatus, statusLine } from "./comfy/comfy_rules";
import { packGitFacts, removedText } from "./comfy/pack_texts";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

let shell: FakeShell;
let root: Root | null = null;
let host: HTMLElement;

async function render(element: ReactElement) {
  host = document.createElement("div");
  document.body.appendChild(host);
  root = createRoot(host);
  await act(async () => root!.render(element));
}
const settle = (ms = 0) => act(async () => void (await vi.advanceTimersByTimeAsync(ms)));
const text = () => host.textContent ?? "";
function button(name: string): HTMLButtonElement {
  const found = [...host.querySelectorAll("button")].find((b) => b.textContent?.trim() === name || b.getAttribute("aria-label") === name);
  if (!found) throw new Error(`no button "${name}" in: ${text()}`);
  return found;
}
const hasButton = (name: string) => [...host.querySelectorAll("button")].some((b) => b.textContent?.trim() === name);
const click = (name: string) => act(async () => button(name).click());
async function type(label: string, value: string) {
  const field = host.querySelector<HTMLInputElement>(`[aria-label="${label}"]`)!;
  const setter = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value")!.set!;
  await act(async () => {
    setter.call(field, value);
    field.dispatchEvent(new Event("input", { bubbles: true }));
  });
}

const STATUS = { running: false, ownedByApp: false, stalled: false, starting: false, found: true, complete: true, path: "/home/u/ComfyUI", host: "localhost", port: 8188, isLocal: true };

beforeEach(() => {
  vi.useFakeTimers();
  resetBridgeForTests();
  useComfyInstallStore.getState().reset();
});
afterEach(async () => {
  await act(async () => root?.unmount());
  root = null;
  host?.remove();
  shell?.uninstall();
  useComfyInstallStore.getState().reset();
  vi.useRealTimers();
});

describe("ComfyUI section rules", () => {
  it.each([
    [{ running: true }, "Running (started outside Velto AI)"],
    [{ running: true, ownedByApp: true }, "Running"],
    [{ stalled: true, found: true }, "Not responding"],
    [{ starting: true, found: true }, "Starting"],
    [{ found: true }, "Stopped"],
    [{}, "Not Installed"],
  ])("status %j reads %j", (answer, label) => {
    expect(statusLine(readComfyStatus(answer)).label).toBe(label);
  });

  it.each([
    ["8188", 8188],
    [" 1 ", 1],
    ["65535", 65535],
    ["0", null],
    ["70000", null],
    ["81.5", null],
    ["-1", null],
    ["", null],
  ])("port %j → %j", (typed, port) => expect(parsePort(typed)).toBe(port));

  it.each([
    ["running ComfyUI", "running ComfyUI"],
    ["ComfyUI folder", "ComfyUI folder"],
    ["/home/u/ComfyUI/extra_model_paths.yaml", "extra_model_paths.yaml"],
    ["C:\\ComfyUI\\user\\default\\comfy.settings.json", "comfy.settings.json"],
  ])("folder source %j shows as %j", (source, label) => expect(folderSourceLabel(source)).toBe(label));
});

describe("ComfyUI (Image & Video)", () => {
  function start(status: Record<string, unknown>, handlers: Record<string, Handler> = {}) {
    let current = { ...STATUS, ...status };
    shell = installFakeShell({
      comfyui_status: () => current,
      comfyui_last_output: () => ({ lines: [], exited: false }),
      comfy_folder_targets: () => ({ shown: false }),
      set_comfyui_host: ({ host: next }) => {
        current = { ...current, host: next as string };
        return "saved";
      },
      set_comfyui_port: ({ port }) => {
        current = { ...current, port: port as number };
        return "saved";
      },
      ...handlers,
    });
    return { set: (fields: Record<string, unknown>) => (current = { ...current, ...fields }) };
  }

  it("shows the state, hands the address to the bridge and reads the device line of its own ComfyUI", async () => {
    start(
      { running: true, ownedByApp: true, host: "127.0.0.1", port: 8190 },
      {
        comfyui_last_output: () => ({ lines: ["Total VRAM 0 MB", "Device: cpu", "Starting server"], exited: false }),
        comfy_folder_targets: () => ({
          shown: true,
          models: [
            { key: "checkpoints", dir: "/data/ckpt", source: "/home/u/ComfyUI/extra_model_paths.yaml" },
            { key: "loras", dir: "/home/u/ComfyUI/models/loras", source: "ComfyUI folder" },
          ],
          input: "/home/u/ComfyUI/input",
          output: "/home/u/ComfyUI/output",
          problems: ["base_path of \"other\" does not exist"],
        }),
      },
    );
    await render(<ComfyuiSection />);
    await settle();
    expect(text()).toContain("Running");
    expect(text()).toContain("Device: cpu");
    expect(text()).toContain("checkpoints: /data/ckpt (extra_model_paths.yaml)");
    expect(text()).toContain("loras: /home/u/ComfyUI/models/loras (ComfyUI folder)");
    expect(text()).toContain("output: /home/u/ComfyUI/output");
    expect(text()).toContain('Not used: base_path of "other" does not exist');
    expect(getComfyPort()).toBe(8190);
    expect(getComfyHost()).toBe("127.0.0.1");
    expect(hasButton("Stop") && hasButton("Restart") && !hasButton("Start")).toBe(true);
  });

  it.each([
    ["LOCALHOST", true],
    ["127.0.0.1", true],
    ["::1", true],
    ["192.168.1.20", false],
  ])("host %s keeps the local controls: %s", async (typed, local) => {
    start({});
    await render(<ComfyuiSection />);
    await settle();
    await type("ComfyUI host", typed);
    await click("Set");
    expect(text()).toContain("Host saved. Restart ComfyUI to apply.");
    expect(hasButton("Start")).toBe(local);
    expect(host.querySelector('[aria-label="ComfyUI folder"]') !== null).toBe(local);
    expect(text().includes("Remote ComfyUI, start/stop/install not available from Velto AI.")).toBe(!local);
    await settle(3000);
    expect(text()).not.toContain("Host saved.");
  });

  it("refuses an empty host and shows the backend's reason for a bad one", async () => {
    start({}, { set_comfyui_host: () => Promise.reject("") });
    await render(<ComfyuiSection />);
    await settle();
    await type("ComfyUI host", "   ");
    await act(async () => host.querySelector<HTMLInputElement>('[aria-label="ComfyUI host"]')!.dispatchEvent(new KeyboardEvent("keydown", { key: "Enter", bubbles: true })));
    expect(text()).toContain("Host required");
    await type("ComfyUI host", "a b");
    await click("Set");
    expect(text()).toContain("Invalid host");
  });

  it.each(["0", "70000"])("ignores port %s", async (typed) => {
    start({});
    await render(<ComfyuiSection />);
    await settle();
    await type("ComfyUI port", typed);
    const setButtons = [...host.querySelectorAll("button")].filter((b) => b.textContent === "Set");
    await act(async () => setButtons[1].click());
    expect(shell.calls.some((call) => call.cmd === "set_comfyui_port")).toBe(false);
    expect(text()).not.toContain("Port saved");
  });

  it("shows the exit text when the started process ends", async () => {
    let exited = false;
    start({}, {
      start_comfyui: () => ({ status: "starting" }),
      comfyui_last_output: () => ({ lines: ["Traceback (most recent call last):", "ModuleNotFoundError: No module named 'torch'"], exited, envBroken: true }),
    });
    await render(<ComfyuiSection />);
    await settle();
    await click("Start");
    expect(text()).toContain("Starting");
    exited = true;
    // The watch waits for a status newer than the start (the next 5 s poll).
    await settle(6000);
    expect(text()).toContain("ComfyUI did not come up. Its last output:");
    expect(text()).toContain("No module named 'torch'");
    expect(text()).toContain("Repair environment below rebuilds it in place");
  });

  it("refuses to update a folder a foreign ComfyUI runs from, else asks first", async () => {
    const status = start({ running: true, ownedByApp: false }, { update_comfyui: () => ({ status: "started" }), install_comfyui_status: () => ({ status: "running", logs: ["git pull"] }) });
    await render(<ComfyuiSection />);
    await settle();
    await click("Update ComfyUI");
    expect(text()).toContain("A ComfyUI this app did not start is using this folder.");
    expect(document.body.textContent).not.toContain("Update ComfyUI?");
    status.set({ running: false });
    await settle(5000);
    await click("Update ComfyUI");
    expect(document.body.textContent).toContain("ComfyUI folder: /home/u/ComfyUI");
    const update = [...document.querySelectorAll<HTMLButtonElement>("[data-kh-dialog] button")].find((b) => b.textContent === "Update")!;
    await act(async () => update.click());
    expect(shell.calls.filter((call) => call.cmd === "update_comfyui")).toHaveLength(1);
    await settle(2000);
    expect(text()).toContain("git pull");
    expect(hasButton("Update ComfyUI")).toBe(false);
  });

  it("offers the install with the typed folder when ComfyUI is not found, and shows its failure", async () => {
    start({ found: false, path: null }, { python_check: () => ({ available: true }), install_comfyui: () => Promise.reject("already_installing") });
    await render(<ComfyuiSection />);
    await settle();
    expect(text()).toContain("Not Installed");
    expect(text()).toContain("Installs to your home folder by default.");
    await type("ComfyUI folder", " /data/ComfyUI ");
    await click("Install ComfyUI");
    await settle();
    expect(shell.calls.find((call) => call.cmd === "install_comfyui")?.args).toEqual({ installPath: "/data/ComfyUI" });
    expect(text()).toContain("Install failed");
    expect(text()).toContain("already_installing");
    await click("Dismiss");
    expect(text()).not.toContain("Install failed");
  });
});

describe("ComfyUI node packs", () => {
  const PACKS = [
    { folder: "ComfyUI-GGUF", name: "ComfyUI-GGUF", enabled: true, inDisabledDir: false, kind: "git", origin: "https://github.com/city96/ComfyUI-GGUF", branch: "main", commit: "abc1234", committedAt: "2025-03-01T10:00:00+01:00" },
    { folder: "loose", name: "loose", enabled: true, inDisabledDir: false, kind: "folder", origin: null },
    { folder: "old.py.disabled", name: "old.py", enabled: false, inDisabledDir: false, kind: "file", origin: null },
  ];

  function start(handlers: Record<string, Handler> = {}) {
    shell = installFakeShell({
      list_custom_nodes: () => ({ available: true, path: "/home/u/ComfyUI/custom_nodes", packs: PACKS }),
      custom_node_log: () => ({ lines: [], next: 0 }),
      ...handlers,
    });
  }

  it("shows the list's reason in place of the body", async () => {
    start({ list_custom_nodes: () => Promise.reject("list_custom_nodes is not available in this version yet.") });
    await render(<ComfyNodePacksSection />);
    await settle();
    expect(text()).toContain("list_custom_nodes is not available in this version yet.");
    expect(text()).not.toContain("Install from a Git link");
  });

  it("lists packs with their marks, git facts and update refusals", async () => {
    start();
    await render(<ComfyNodePacksSection />);
    await settle();
    expect(text()).toContain("main · abc1234 · 2025-03-01");
    const row = (folder: string) => host.querySelector(`[data-kh-pack="${folder}"]`)!;
    expect(row("loose").textContent).toContain("No git");
    expect(row("old.py.disabled").textContent).toContain("Disabled");
    expect(row("old.py.disabled").textContent).toContain("Single file");
    const update = row("loose").querySelector("button")!;
    expect(update.disabled).toBe(true);
    expect(update.title).toBe("This folder is not a git checkout, so Velto AI cannot update it.");
  });

  it("removes only on a second click within 3 seconds", async () => {
    start({ remove_custom_node: () => ({ trashed: true, folder: "loose", restarted: true }) });
    await render(<ComfyNodePacksSection />);
    await settle();
    const remove = () => host.querySelector(`[data-kh-pack="loose"]`)!.querySelectorAll("button")[1] as HTMLButtonElement;
    await act(async () => remove().click());
    expect(remove().textContent).toBe("Confirm");
    await settle(3000);
    expect(remove().textContent).toBe("Remove");
    await act(async () => remove().click());
    await settle(1000);
    expect(shell.calls.some((call) => call.cmd === "remove_custom_node")).toBe(false);
    await act(async () => remove().click());
    await settle(2000);
    expect(shell.calls.filter((call) => call.cmd === "remove_custom_node")).toHaveLength(1);
    expect(text()).toContain("loose is in the trash. ComfyUI was restarted on the way.");
  });

  it("checks the link before the confirmation, then installs with the live log", async () => {
    let next = 0;
    start({
      custom_node_log: ({ since }) => (since === undefined ? { lines: [], next } : { lines: ["Cloning into 'Repo'…", "Repo is ready. Restart ComfyUI to load it."].slice(since as number), next: 2 }),
      install_custom_node: () => {
        next = 2;
        return { status: "installed", path: "/x" };
      },
    });
    await render(<ComfyNodePacksSection />);
    await settle();
    await type("Git link of a node pack", "https://github.com/owner/repo/tree/main");
    await click("Install");
    expect(text()).toContain("That is not a link to a repository. ");
    expect(document.body.textContent).not.toContain("A node pack is code written by its author.");
    await type("Git link of a node pack", "https://github.com/owner/Repo");
    await click("Install");
    expect(document.body.textContent).toContain("A node pack is code written by its author.");
    const confirm = [...document.querySelectorAll<HTMLButtonElement>("[data-kh-dialog] button")].find((b) => b.textContent === "Install")!;
    await act(async () => confirm.click());
    await settle(100);
    expect(text()).toContain("Repo is installed. Restart ComfyUI to load the change.");
    expect(text()).toContain("Cloning into 'Repo'…");
    expect(hasButton("Restart ComfyUI")).toBe(true);
  });

  it.each([
    [true, true, "p is in the trash. ComfyUI was restarted on the way."],
    [false, true, "p is in the trash. Restart ComfyUI to load the change."],
    [false, false, "p is in the trash."],
  ])("removal text (restarted %s, enabled %s)", (restarted, enabled, sentence) => {
    expect(removedText("p", restarted, enabled)).toBe(sentence);
  });

  it("shows a pinned checkout without a branch", () => {
    expect(packGitFacts({ kind: "git", branch: null, commit: "1234567", committedAt: null } as never)).toBe("pinned · 1234567");
  });
});
