import { act } from "react";
import { createRoot, type Root } from "react-dom/client";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { resetBridgeForTests } from "../bridge/backend";
import { installFakeShell, type FakeShell } from "../bridge/test_shell";
import { resetComfyCachesForTests } from "../comfy/catalogue";
import { useComfyInstallStore, INITIAL_INSTALL_STATE } from "../comfy/install_store";
import { useCreateStore } from "../create/create_store";
import { useDownloadStore } from "../downloads/download_store";
import { UPDATED_BUT_DOWN_TEXT, WAITING_FOR_ANSWER_TEXT, fixupDependencies, type MissingFile } from ".";
import { FixupDialog } from "./FixupDialog";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

const QUESTION = { title: "One more file is needed", detail: "This model needs ae.safetensors.", confirm: "Download and render" };
const VAE: MissingFile = { downloadFilename: "ae.safetensors", downloadUrl: "https://hub.example/ae.safetensors", subfolder: "vae", sizeGB: 0.3 };
const instant = async (_ms: number, signal?: AbortSignal) => {
  if (signal?.aborted) throw new Error("Cancelled.");
};

let shell: FakeShell;
let statuses: string[];
const status = (text: string) => void statuses.push(text);

beforeEach(() => {
  resetBridgeForTests();
  resetComfyCachesForTests();
  statuses = [];
  shell = installFakeShell({ cancel_proxy_call: () => null, download_progress: () => ({}) });
  useCreateStore.getState().setFixupPrompt(null);
});
afterEach(() => {
  useDownloadStore.getState().stopPolling();
  shell.uninstall();
  vi.restoreAllMocks();
});

describe("the fix-up question", () => {
  let host: HTMLDivElement;
  let root: Root;
  beforeEach(() => {
    host = document.createElement("div");
    document.body.appendChild(host);
    root = createRoot(host);
    act(() => root.render(<FixupDialog />));
  });
  afterEach(() => {
    act(() => root.unmount());
    host.remove();
    document.body.innerHTML = "";
  });

  const dialog = () => document.querySelector('[role="dialog"]');
  const button = (text: string) => [...document.querySelectorAll("button")].find((b) => b.textContent === text || b.getAttribute("aria-label") === text)!;

  it.each([
    ["the confirm button", () => button("Download and render").click(), true],
    ["Cancel", () => button("Cancel").click(), false],
    ["the close button", () => button("Close").click(), false],
    ["Escape", () => document.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape", bubbles: true })), false],
  ])("answers through %s and closes", async (_name, press, expected) => {
    let answer!: Promise<boolean>;
    await act(async () => void (answer = fixupDependencies(status).ask(QUESTION)));
    expect(statuses).toEqual([WAITING_FOR_ANSWER_TEXT]);
    expect(dialog()?.textContent).toContain("This model needs ae.safetensors.");
    await act(async () => press());
    await expect(answer).resolves.toBe(expected);
    expect(useCreateStore.getState().fixupPrompt).toBeNull();
    expect(dialog()).toBeNull();
  });

  it("answers no and closes the dialog when the run is stopped", async () => {
    const controller = new AbortController();
    let answer!: Promise<boolean>;
    await act(async () => void (answer = fixupDependencies(status, controller.signal).ask(QUESTION)));
    expect(dialog()).not.toBeNull();
    await act(async () => controller.abort());
    await expect(answer).resolves.toBe(false);
    expect(dialog()).toBeNull();
  });

  it("asks a second question only after the first is answered; a run stopped while waiting is never asked", async () => {
    const stopped = new AbortController();
    let first!: Promise<boolean>;
    let second!: Promise<boolean>;
    let third!: Promise<boolean>;
    await act(async () => {
      first = fixupDependencies(status).ask(QUESTION);
      second = fixupDependencies(status, stopped.signal).ask({ ...QUESTION, title: "ComfyUI needs an update" });
      third = fixupDependencies(status).ask({ ...QUESTION, title: "2 more files are needed" });
    });
    expect(document.querySelector('[role="dialog"] h2')?.textContent).toBe("One more file is needed");
    stopped.abort();
    await expect(second).resolves.toBe(false);
    await act(async () => button("Download and render").click());
    await expect(first).resolves.toBe(true);
    await act(async () => {});
    expect(document.querySelector('[role="dialog"] h2')?.textContent).toBe("2 more files are needed");
    await act(async () => button("Cancel").click());
    await expect(third).resolves.toBe(false);
    expect(dialog()).toBeNull();
  });

  it("answers no at once for a run already stopped", async () => {
    const controller = new AbortController();
    controller.abort();
    await expect(fixupDependencies(status, controller.signal).ask(QUESTION)).resolves.toBe(false);
    expect(useCreateStore.getState().fixupPrompt).toBeNull();
  });
});

describe("downloading missing files", () => {
  // ComfyUI lists the VAE once it has refreshed `listAfterRefreshes` times.
  function comfyListing(listAfterRefreshes: number) {
    let refreshes = 0;
    shell.handlers.download_model = () => ({ status: "exists" });
    shell.handlers.proxy_localhost = (args) => {
      const url = new URL(String(args.url));
      if (url.pathname === "/api/refresh") {
        refreshes += 1;
        return "{}";
      }
      if (url.pathname === "/object_info/VAELoader") {
        const names = refreshes >= listAfterRefreshes ? ["ae.safetensors"] : ["other.safetensors"];
        return JSON.stringify({ VAELoader: { input: { required: { vae_name: [names] } } } });
      }
      throw "HTTP 404: not found";
    };
    return () => refreshes;
  }

  it("downloads, waits for ComfyUI to list the file and reports each step", async () => {
    comfyListing(2);
    await fixupDependencies(status, undefined, { sleep: instant }).download([VAE], null);
    expect(shell.calls.find((c) => c.cmd === "download_model")?.args).toMatchObject({
      url: VAE.downloadUrl,
      subfolder: "vae",
      filename: "ae.safetensors",
      expectedBytes: Math.round(0.3 * 2 ** 30),
    });
    expect(useDownloadStore.getState().downloadMeta["ae.safetensors"]).toMatchObject({ url: VAE.downloadUrl, subfolder: "vae" });
    expect(statuses).toEqual([
      "Starting ae.safetensors.",
      "ae.safetensors is already on disk.",
      "Waiting for ComfyUI to list the new files… 3s",
      "Waiting for ComfyUI to list the new files… 6s",
    ]);
  });

  it("fails with the restart advice when ComfyUI never lists the file", async () => {
    comfyListing(Infinity);
    await expect(fixupDependencies(status, undefined, { sleep: instant }).download([VAE], null)).rejects.toThrow(
      "Downloaded ae.safetensors, but ComfyUI does not list it yet. Restart ComfyUI and hit Create again.",
    );
  });

  it("stops after the download for a ComfyUI on another machine", async () => {
    const refreshes = comfyListing(Infinity);
    await fixupDependencies(status, undefined, { sleep: instant }).download([VAE], { host: "studio.lan", root: "/x" });
    expect(refreshes()).toBe(0);
    expect(shell.calls.some((c) => String(c.args.url ?? "").includes("/object_info"))).toBe(false);
  });
});

describe("the remote ComfyUI target", () => {
  it.each([
    [{ remote: true, host: "studio.lan", root: "/home/me/comfy" }, { host: "studio.lan", root: "/home/me/comfy" }],
    [{ remote: false }, null],
    [{ remote: true, host: "studio.lan" }, null],
    [{ remote: true, host: "", root: "/x" }, null],
  ])("%j → %j", async (answer, target) => {
    shell.handlers.comfy_model_target = () => answer;
    await expect(fixupDependencies(status).remote()).resolves.toEqual(target);
  });

  it("is none when the question fails", async () => {
    shell.handlers.comfy_model_target = () => {
      throw "comfy_model_target is not available in this version yet.";
    };
    await expect(fixupDependencies(status).remote()).resolves.toBeNull();
  });
});

describe("updating ComfyUI", () => {
  // The install store's job moves one step on every wait of the update poll.
  function scriptUpdate(steps: Partial<typeof INITIAL_INSTALL_STATE>[], comfyUpAfterChecks: number) {
    let checks = 0;
    shell.handlers.proxy_localhost = (args) => {
      if (new URL(String(args.url)).pathname !== "/system_stats") throw "HTTP 404: not found";
      checks += 1;
      if (checks <= comfyUpAfterChecks) throw "error sending request: connection refused";
      return JSON.stringify({ system: {}, devices: [] });
    };
    useComfyInstallStore.setState({
      ...INITIAL_INSTALL_STATE,
      runUpdate: async () => useComfyInstallStore.setState({ phase: "comfyui", kind: "update", logs: ["Updating ComfyUI…"] }),
    });
    const sleep = async (ms: number) => {
      const next = steps.shift();
      if (ms === 2_000 && next) useComfyInstallStore.setState(next);
    };
    return { sleep, checks: () => checks };
  }

  it("follows the update, then waits for ComfyUI to come back", async () => {
    const { sleep } = scriptUpdate([{ logs: ["Updating ComfyUI…", "git pull: 12 files changed"] }, { phase: "idle" }], 2);
    await fixupDependencies(status, undefined, { sleep }).updateComfy();
    expect(statuses).toEqual([
      "Updating ComfyUI…",
      "Updating ComfyUI…",
      "git pull: 12 files changed",
      "Starting the updated ComfyUI… 0s",
      "Starting the updated ComfyUI… 2s",
    ]);
  });

  it.each([
    ["its error", "Could not pull the new ComfyUI.", "Could not pull the new ComfyUI."],
    ["no error text", "", "Updating ComfyUI did not finish."],
  ])("fails with %s when the update job fails", async (_name, error, expected) => {
    const { sleep } = scriptUpdate([{ phase: "error", error }], 0);
    await expect(fixupDependencies(status, undefined, { sleep }).updateComfy()).rejects.toThrow(expected);
  });

  it("gives up after 90 checks when ComfyUI does not come back", async () => {
    const { sleep, checks } = scriptUpdate([{ phase: "idle" }], Infinity);
    await expect(fixupDependencies(status, undefined, { sleep }).updateComfy()).rejects.toThrow(UPDATED_BUT_DOWN_TEXT);
    expect(checks()).toBe(90);
    expect(statuses.at(-1)).toBe("Starting the updated ComfyUI… 178s");
  });
});
