// The one-click setups: the registry that keeps them across screens, the
// starter bundle of each kind with its packs, downloads and listing wait,
// and the capability installs with ComfyUI's import error in the failure.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { resetBridgeForTests } from "../../bridge/backend";
import { installFakeShell, type FakeShell } from "../../bridge/test_shell";
import type { CatalogueFile } from "../../comfy/models/video";
import { plugCreateCatalogue } from "../catalogue";
import { resetCreateStoreForTests, useCreateStore } from "../create_store";
import { useDownloadStore } from "../../downloads/download_store";
import {
  BUNDLE_CANCELLED_TEXT,
  RESTARTING_FOR_FILES_TEXT,
  WAITING_FOR_RENDER_TEXT,
  installModelBundle,
  listingName,
  setBundleStepsForTests,
  stillUnlistedText,
  type BundleSteps,
} from "./bundle_setup";
import { CAPABILITY_CANCELLED_TEXT, INPAINT_MISSING_TEXT, installCapability } from "./capability_setup";
import { setInventoryDepsForTests, type InventoryDeps } from "./inventory_deps";
import { abortSetup, dismissSetup, resetSetupsForTests, setupEntry, startSetup } from "./setup_registry";
import type { BundleKind } from "./types";

beforeEach(() => {
  resetCreateStoreForTests();
  plugCreateCatalogue();
});
afterEach(() => {
  resetSetupsForTests();
  setBundleStepsForTests();
  setInventoryDepsForTests();
  vi.useRealTimers();
});

describe("setup registry", () => {
  it("runs one setup per key, forgets a finished one and keeps a failed one until dismissed", async () => {
    let finish!: () => void;
    const run = vi.fn((onStatus: (text: string) => void) => {
      onStatus("Starting ComfyUI…");
      return new Promise<void>((resolve) => (finish = resolve));
    });
    const first = startSetup("image", run);
    await startSetup("image", run);
    expect(run).toHaveBeenCalledTimes(1);
    expect(setupEntry("image")).toMatchObject({ running: true, status: "Starting ComfyUI…", error: null });
    finish();
    await first;
    expect(setupEntry("image")).toBeNull();

    await startSetup("capability:rmbg", async () => {
      throw new Error("Failed to install ComfyUI-RMBG: git clone failed");
    });
    expect(setupEntry("capability:rmbg")).toMatchObject({ running: false, error: "Failed to install ComfyUI-RMBG: git clone failed" });
    dismissSetup("capability:rmbg");
    expect(setupEntry("capability:rmbg")).toBeNull();
  });

  it("aborts a running setup through its signal", async () => {
    const done = startSetup("video", (_onStatus, signal) => new Promise<void>((_resolve, reject) => signal.addEventListener("abort", () => reject(new Error("stopped")))));
    abortSetup("video");
    await done;
    expect(setupEntry("video")).toMatchObject({ running: false, error: "stopped" });
  });
});

it.each([
  ["wan/wan2.1_t2v_1.3B_fp16.safetensors", "wan2.1_t2v_1.3b"],
  ["text_encoders\\umt5_xxl_fp8_e4m3fn_scaled.safetensors", "umt5_xxl"],
  ["flux1-dev-fp8.safetensors", "flux1-dev"],
  ["model.bf16.gguf", "model.bf16"],
])("listingName(%j) is %j", (name, listed) => {
  expect(listingName(name)).toBe(listed);
});

describe("installModelBundle", () => {
  interface Log {
    downloads: string[];
    packs: string[];
    restarts: number;
    waits: number[];
  }

  /** ComfyUI lists every downloaded file in its folder, under a bf16 name where the catalogue has fp16. */
  function listDownloaded(log: Log): Record<string, string[]> {
    const lists: Record<string, string[]> = { checkpoints: [], diffusion_models: [], vae: [], text_encoders: [], audio_encoders: [], upscale_models: [] };
    for (const path of log.downloads) {
      const [folder, name] = path.split("/");
      lists[folder].push(name.replace("_fp16", "_bf16"));
    }
    return lists;
  }

  let patch: Partial<BundleSteps> = {};
  const currentSteps = () => patch;

  function steps(script: { listedAfter?: number; rendering?: number } = {}): Log {
    const log: Log = { downloads: [], packs: [], restarts: 0, waits: [] };
    let reads = 0;
    let rendering = script.rendering ?? 0;
    setBundleStepsForTests((patch = {
      bringUp: async () => {},
      checkRoom: async () => {},
      missingPacks: async (keys) => [...keys],
      installPacks: async (keys) => {
        log.packs.push(...keys);
        return { installed: [...keys], failed: [] };
      },
      restart: async () => void (log.restarts += 1),
      download: async (files: readonly CatalogueFile[]) => void log.downloads.push(...files.map((file) => `${file.folder}/${file.filename}`)),
      folderLists: async () => (reads++ >= (script.listedAfter ?? 0) ? listDownloaded(log) : listDownloaded({ ...log, downloads: [] })),
      renderInFlight: () => rendering > 0,
      wait: async (ms: number) => {
        log.waits.push(ms);
        if (ms === 5_000) rendering -= 1;
      },
    }));
    setInventoryDepsForTests({ probe: async () => true, refreshComfyModels: async () => true, clearNodeCache: () => {} } as Partial<InventoryDeps>);
    return log;
  }

  const run = (kind: BundleKind, statuses: string[] = [], signal = new AbortController().signal) =>
    installModelBundle(kind, (text) => statuses.push(text), signal, { refreshInventory: async () => {} });

  it.each([
    {
      kind: "video",
      intent: "video",
      packs: [],
      downloads: ["diffusion_models/wan2.1_t2v_1.3B_fp16.safetensors", "vae/wan_2.1_vae.safetensors", "text_encoders/umt5_xxl_fp8_e4m3fn_scaled.safetensors"],
    },
    {
      kind: "video",
      intent: "animate",
      packs: [],
      downloads: ["diffusion_models/wan2.2_ti2v_5B_fp16.safetensors", "vae/wan2.2_vae.safetensors", "text_encoders/umt5_xxl_fp8_e4m3fn_scaled.safetensors"],
    },
    { kind: "upscale", intent: "upscale", packs: [], downloads: ["upscale_models/RealESRGAN_x4plus.pth"] },
    { kind: "motion", intent: "motion", packs: ["controlnet-aux"], downloads: expect.arrayContaining(["diffusion_models/wan2.1_vace_1.3B_fp16.safetensors"]) },
  ] as const)("sets up the $kind starter for $intent", async ({ kind, intent, packs, downloads }) => {
    useCreateStore.setState({ intent } as never);
    const log = steps();
    const statuses: string[] = [];
    await run(kind, statuses);
    expect(log.downloads).toEqual(downloads);
    expect(log.packs).toEqual(packs);
    expect(log.restarts).toBe(packs.length > 0 ? 1 : 0);
    expect(statuses).toContain("Refreshing the model list…");
    expect(statuses.some((text) => text.startsWith("Waiting for ComfyUI to list"))).toBe(false);
  });

  it("names the bundle group and installs the packs of a fixture starter, and refuses one with a file without an address by its name", async () => {
    const log = steps();
    const bundle = {
      id: "s2v",
      name: "Wan 2.2 S2V (Talking Character)",
      customNodes: ["gguf"],
      files: [
        { folder: "diffusion_models", filename: "wan2.2_s2v_14B-Q4_K_M.gguf", sizeGB: 10.2, downloadUrl: "https://example.test/s2v.gguf" },
        { folder: "audio_encoders", filename: "wav2vec2_large_english_fp16.safetensors", sizeGB: 0.59, downloadUrl: "https://example.test/w2v.safetensors" },
      ],
    };
    setBundleStepsForTests({ ...currentSteps(), starter: () => bundle });
    await run("lipsync");
    expect(log.packs).toEqual(["gguf"]);
    expect(log.downloads).toEqual(["diffusion_models/wan2.2_s2v_14B-Q4_K_M.gguf", "audio_encoders/wav2vec2_large_english_fp16.safetensors"]);
    expect(useDownloadStore.getState().bundleGroups).toMatchObject({
      "Wan 2.2 S2V (Talking Character)": ["wan2.2_s2v_14B-Q4_K_M.gguf", "wav2vec2_large_english_fp16.safetensors"],
    });

    for (const missing of ["wan2.2_s2v_14B-Q4_K_M.gguf", "wav2vec2_large_english_fp16.safetensors"]) {
      log.downloads.length = 0;
      log.packs.length = 0;
      const noAddress = { ...bundle, files: bundle.files.map((file) => ({ ...file, downloadUrl: file.filename === missing ? "" : file.downloadUrl })) };
      setBundleStepsForTests({ ...currentSteps(), starter: () => noAddress });
      await expect(run("lipsync")).rejects.toThrow(`${missing} has no download address in the catalogue, so it cannot be downloaded.`);
      expect(log.downloads).toEqual([]);
      expect(log.packs).toEqual([]);
    }
  });

  it("waits for the render in flight before restarting ComfyUI for unlisted files", async () => {
    useCreateStore.setState({ intent: "upscale" } as never);
    const log = steps({ listedAfter: 22, rendering: 3 });
    const statuses: string[] = [];
    await run("upscale", statuses);
    const renderWait = statuses.indexOf(WAITING_FOR_RENDER_TEXT);
    expect(renderWait).toBeGreaterThan(statuses.indexOf("Waiting for ComfyUI to list the new files… 60s"));
    expect(statuses.indexOf(RESTARTING_FOR_FILES_TEXT)).toBeGreaterThan(renderWait);
    expect(log.waits.filter((ms) => ms === 5_000)).toHaveLength(3);
    expect(log.restarts).toBe(1);
  });

  it("fails with the file names when ComfyUI still does not list them after the restart", async () => {
    useCreateStore.setState({ intent: "upscale" } as never);
    steps({ listedAfter: Infinity });
    await expect(run("upscale")).rejects.toThrow(stillUnlistedText(["RealESRGAN_x4plus.pth"]));
  });

  it("ends a cancelled setup with its own text", async () => {
    steps();
    const controller = new AbortController();
    setBundleStepsForTests({
      bringUp: async () => {},
      checkRoom: async () => {},
      download: async () => {
        controller.abort();
        throw new DOMException("Aborted", "AbortError");
      },
    });
    await expect(run("upscale", [], controller.signal)).rejects.toThrow(BUNDLE_CANCELLED_TEXT);
  });

  it("on a Mac, a cancel only stops following the install, and music is refused", async () => {
    steps();
    setInventoryDepsForTests({ isMac: () => true } as Partial<InventoryDeps>);
    const controller = new AbortController();
    setBundleStepsForTests({
      macSetup: async (_kind, _onLine, signal) => {
        controller.abort();
        if (signal?.aborted) throw new DOMException("Aborted", "AbortError");
        return null;
      },
    });
    await expect(run("video", [], controller.signal)).resolves.toBeUndefined();
    await expect(run("audio")).rejects.toThrow("This one runs in Velto Cloud on a Mac — local generation covers images and video.");
  });
});

describe("installCapability", () => {
  let shell: FakeShell;

  function world(nodesFromRound: number | null, lines: string[] = []) {
    let reads = 0;
    setInventoryDepsForTests({
      probe: async () => true,
      clearNodeCache: () => {},
      nodeInfo: async () => {
        reads += 1;
        return nodesFromRound !== null && reads > nodesFromRound ? { RMBG: {}, DWPreprocessor: {}, VAEEncodeForInpaint: {} } : { KSampler: {} };
      },
    } as Partial<InventoryDeps>);
    resetBridgeForTests();
    shell = installFakeShell({
      install_custom_node: () => ({ status: "installed" }),
      stop_comfyui: () => ({ ok: true }),
      comfyui_status: () => ({ running: false }),
      start_comfyui: () => ({ ok: true }),
      comfyui_last_output: () => ({ lines, exited: false }),
    });
  }

  afterEach(() => {
    shell.uninstall();
    resetBridgeForTests();
  });

  async function settle<T>(promise: Promise<T>): Promise<T> {
    const guarded = promise.then(
      (value) => ({ value }),
      (error: unknown) => ({ error }),
    );
    await vi.runAllTimersAsync();
    const outcome = (await guarded) as { value?: T; error?: unknown };
    if ("error" in outcome) throw outcome.error;
    return outcome.value as T;
  }

  it("installs the pack, restarts ComfyUI and waits until the node is listed", async () => {
    vi.useFakeTimers();
    world(3);
    const statuses: string[] = [];
    await settle(installCapability("rmbg", (text) => statuses.push(text), new AbortController().signal));
    expect(shell.calls.map((call) => call.cmd)).toEqual(["install_custom_node", "stop_comfyui", "comfyui_status", "start_comfyui"]);
    expect(statuses).toEqual([
      "Downloading & installing the background removal node. This can take a minute…",
      "Installing ComfyUI-RMBG…",
      "Restarting ComfyUI to register the node…",
      "Waiting for ComfyUI to come back… 2s",
      "Waiting for ComfyUI to come back… 4s",
      "Waiting for ComfyUI to come back… 6s",
      "Waiting for ComfyUI to come back… 8s",
    ]);
    expect(useCreateStore.getState().caps).toEqual({ rmbg: true, "inpaint-nodes": true, dwpose: true });
  });

  it("shows ComfyUI's import error when the pack does not load", async () => {
    vi.useFakeTimers();
    world(null, [
      "Import times for custom nodes:",
      "\u001b[31mCannot import /home/u/ComfyUI/custom_nodes/ComfyUI-RMBG module for custom nodes: No module named 'transparent_background'\u001b[0m",
      "   0.1 seconds (IMPORT FAILED): /home/u/ComfyUI/custom_nodes/ComfyUI-RMBG",
    ]);
    await expect(settle(installCapability("rmbg", () => {}, new AbortController().signal))).rejects.toThrow(
      "ComfyUI could not load ComfyUI-RMBG, so the RMBG node is missing. ComfyUI reported: Cannot import /home/u/ComfyUI/custom_nodes/ComfyUI-RMBG module for custom nodes: No module named 'transparent_background'",
    );
  });

  it.each([
    ["inpaint nodes missing from this ComfyUI", "inpaint-nodes", null, INPAINT_MISSING_TEXT],
    ["a cancel", "dwpose", "abort", CAPABILITY_CANCELLED_TEXT],
  ] as const)("%s", async (_name, capability, abort, text) => {
    vi.useFakeTimers();
    world(null);
    const controller = new AbortController();
    const done = installCapability(capability, () => (abort ? controller.abort() : undefined), controller.signal);
    await expect(settle(done)).rejects.toThrow(text);
  });
});
