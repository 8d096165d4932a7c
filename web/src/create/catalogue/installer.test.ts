import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { CatalogueFile } from "../../comfy/models/video";
import { useComfyStandin } from "../../testing/comfy_standin";
import { comfyListingWait } from "./install_defaults";
import { InstallCancelled, installFiles, waitForComfyListing, type ProgressEntry } from "./installer";

const file = (filename: string, more: Partial<CatalogueFile> = {}): CatalogueFile => ({
  filename,
  folder: "vae",
  sizeGB: 1,
  downloadUrl: `https://hub.example/${filename}`,
  ...more,
});

// A download manager in memory: each started file walks through the states
// its script lists, one per poll; a missing state means "not in the table".
function fakeDownloads(scripts: Record<string, (ProgressEntry | null)[][]>) {
  const table: Record<string, ProgressEntry> = {};
  const starts: { filename: string; expectedBytes: number | null }[] = [];
  const stops: string[] = [];
  const steps: Record<string, (ProgressEntry | null)[]> = {};
  const status: string[] = [];
  const tick = () => {
    for (const [name, queue] of Object.entries(steps)) {
      if (queue.length === 0) continue;
      const next = queue.shift();
      if (next) table[name] = { filename: name, ...next };
      else delete table[name];
    }
  };
  return {
    status,
    starts,
    stops,
    deps: {
      start: async (_url: string, _folder: string, filename: string, expectedBytes: number | null) => {
        starts.push({ filename, expectedBytes });
        const attempt = starts.filter((s) => s.filename === filename).length - 1;
        const script = scripts[filename]?.[attempt] ?? [];
        if (script[0]?.status === "exists") return { status: "exists" };
        if (script[0]?.status === "start-error") return { status: "error", error: script[0].error ?? "" };
        steps[filename] = [...script];
        delete table[filename];
        return { status: "started" };
      },
      progress: () => {
        tick();
        return { ...table };
      },
      stop: (filename: string) => void stops.push(filename),
      onStatus: (text: string) => status.push(text),
    },
  };
}

const downloading = (progress: number, total = 1024 ** 3): ProgressEntry => ({ status: "downloading", progress, total, speed: 10 * 1024 ** 2 });
const complete: ProgressEntry = { status: "complete" };

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

async function run(promise: Promise<unknown>) {
  const settled = promise.then(
    () => "ok",
    (e: Error) => e,
  );
  await vi.runAllTimersAsync();
  return settled;
}

describe("the installer loop", () => {
  it("downloads each file in order with its prefix and reports progress", async () => {
    const api = fakeDownloads({
      "a.safetensors": [[downloading(512 * 1024 ** 2), complete]],
      "b.safetensors": [[{ status: "exists" }]],
    });
    const files = [file("a.safetensors", { sizeGB: 0.5 }), file("b.safetensors")];
    expect(await run(installFiles(files, api.deps))).toBe("ok");
    expect(api.status).toEqual([
      "File 1 of 2. Starting a.safetensors.",
      "File 1 of 2. Downloading a.safetensors. 50%, 512.0 MB of 1.0 GB, 10.0 MB/s",
      "File 1 of 2. a.safetensors done.",
      "File 2 of 2. Starting b.safetensors.",
      "File 2 of 2. b.safetensors is already on disk.",
    ]);
    expect(api.starts[0].expectedBytes).toBe(536870912);
  });

  it.each([
    [{ downloadUrl: "" }, "gone.safetensors has no download address in the catalogue, so it cannot be downloaded."],
    [{ folder: "" }, "gone.safetensors has no ComfyUI model folder in the catalogue, so it cannot be downloaded."],
  ])("a file without an address or folder fails the install by name before anything starts (%o)", async (change, text) => {
    const api = fakeDownloads({ "a.safetensors": [[complete]] });
    const outcome = await run(installFiles([file("a.safetensors"), file("gone.safetensors", change)], api.deps));
    expect((outcome as Error).message).toBe(text);
    expect(api.starts).toEqual([]);
  });

  it("a paused download is reported each second and resumes without a new try", async () => {
    const paused: ProgressEntry = { status: "paused" };
    const api = fakeDownloads({ "a.gguf": [[downloading(1), paused, { status: "pausing" }, paused, downloading(2), complete]] });
    expect(await run(installFiles([file("a.gguf")], api.deps))).toBe("ok");
    expect(api.status.filter((s) => s === "a.gguf is paused. Resume it from the Downloads tray up top.")).toHaveLength(3);
    expect(api.starts).toHaveLength(1);
  });

  const R = "Nothing is lost, the part already on disk is kept and the next try continues from there.";
  it.each([
    ["stream error: connection reset by peer", `The connection dropped while downloading x.bin. ${R} Hit Download & install again when your network is back.`],
    ["Write: No space left on device (os error 28)", `The drive ran out of space while downloading x.bin. Free some room, then hit Download & install again. ${R}`],
    ["Create file: Permission denied (os error 13)", "The system blocked writing x.bin to the ComfyUI models folder. Check that folder is not read only, then try again."],
    ["HTTP 404", "The download link for x.bin is gone (404). This one is on us, please report it."],
    ["checksum mismatch", `Could not download x.bin: checksum mismatch. ${R}`],
  ])("four failures with %j", async (error, text) => {
    const fail = [[{ status: "error", error }]];
    const api = fakeDownloads({ "x.bin": [...fail, ...fail, ...fail, ...fail] });
    const outcome = await run(installFiles([file("x.bin")], api.deps));
    expect((outcome as Error).message).toBe(text);
    expect(api.starts).toHaveLength(4);
    expect(api.status.filter((s) => s.startsWith("The connection dropped. Resuming"))).toEqual([
      "The connection dropped. Resuming x.bin, try 2 of 4.",
      "The connection dropped. Resuming x.bin, try 3 of 4.",
      "The connection dropped. Resuming x.bin, try 4 of 4.",
    ]);
  });

  it("a failure on one try and success on the next goes on", async () => {
    const api = fakeDownloads({ "x.bin": [[{ status: "error", error: "" }], [complete]], "y.bin": [[{ status: "start-error", error: "" }], [complete]] });
    expect(await run(installFiles([file("x.bin"), file("y.bin")], api.deps))).toBe("ok");
    expect(api.starts.map((s) => s.filename)).toEqual(["x.bin", "x.bin", "y.bin", "y.bin"]);
  });

  it("a download that never shows up, and one that disappears after it was seen", async () => {
    const never = fakeDownloads({});
    const outcome = await run(installFiles([file("n.bin")], never.deps));
    expect((outcome as Error).message).toBe(
      `Could not download n.bin: The n.bin download never started. Check Settings, AI Backends.. ${R}`,
    );
    const gone = fakeDownloads({ "g.bin": [[downloading(1), null]] });
    const cancelled = await run(installFiles([file("g.bin")], gone.deps));
    expect(cancelled).toBeInstanceOf(InstallCancelled);
    expect((cancelled as Error).message).toBe("Cancelled.");
    expect(gone.starts).toHaveLength(1);
  });

  it("an abort stops the download and ends with Cancelled.", async () => {
    const controller = new AbortController();
    const api = fakeDownloads({ "a.bin": [[downloading(1), downloading(2), downloading(3), complete]] });
    const running = installFiles([file("a.bin")], { ...api.deps, signal: controller.signal });
    const settled = running.catch((e: Error) => e);
    await vi.advanceTimersByTimeAsync(1_500);
    controller.abort();
    await vi.runAllTimersAsync();
    expect(await settled).toBeInstanceOf(InstallCancelled);
    expect(api.stops).toEqual(["a.bin"]);
  });
});

describe("waiting for ComfyUI to list the new files", () => {
  const comfy = useComfyStandin();
  beforeEach(() => vi.useRealTimers());

  it("refreshes until the stand-in lists the files and answers what is still missing", async () => {
    await comfy.control("/__state", {
      refresh_failures: 1,
      listed_after: [
        { node: "VAELoader", field: "vae_name", file: "new_vae.safetensors", refreshes: 2 },
        { node: "UpscaleModelLoader", field: "model_name", file: "RealESRGAN_x4plus.pth", refreshes: 1 },
      ],
    });
    const files = [
      { folder: "vae", filename: "new_vae.safetensors" },
      { folder: "upscale_models", filename: "RealESRGAN_x4plus.pth" },
      { folder: "vae", filename: "ae.safetensors" },
    ];
    const status: string[] = [];
    const wait = { ...comfyListingWait(files, (t) => status.push(t)), delayMs: 5, sleep: (ms: number) => new Promise<void>((r) => setTimeout(r, ms)) };
    expect(await waitForComfyListing(wait)).toEqual([]);
    // One refresh fails, then two succeed: three rounds.
    expect(status).toHaveLength(3);
    expect(status[0]).toMatch(/^Waiting for ComfyUI to list the new files… \d+s$/);

    expect(await waitForComfyListing({ ...comfyListingWait([{ folder: "vae", filename: "never.safetensors" }], () => {}), attempts: 2, delayMs: 1 })).toEqual([
      "never.safetensors",
    ]);
  });
});
