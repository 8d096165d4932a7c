// The Mac install orchestration and its store, against a fake shell that
// records every command: progress lines, the starter choice, the lane stop
// (one cancel however often it is pressed, starts in flight waited for), a
// start that races a stop, and installs picked up after a page start.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { resetBridgeForTests } from "../bridge/backend";
import { installFakeShell, type FakeShell, type Handler } from "../bridge/test_shell";
import { resetMlxImageModuleForTests } from "./mlx_image";
import {
  installMlxModel,
  installMlxStack,
  installMlxTalking,
  macVideoSetupPlan,
  MlxInstallCancelled,
  mlxProgressLine,
  starterChoice,
  type InstallableModel,
} from "./mlx_install";
import { resetMlxInstallStoreForTests, useMlxInstallStore, type InstallRecord } from "./mlx_install_store";

const MIB = 1024 * 1024;
const UNSUPPORTED = "The MLX image engine runs on macOS only.";

const installing = (extra: Partial<InstallRecord> = {}): InstallRecord => ({ status: "installing", logs: [], download_progress: 0, download_total: 0, download_speed: 0, error: null, ...extra });
const idle: InstallRecord = { status: "idle", logs: ["Cancelled."], download_progress: 0, download_total: 0, download_speed: 0, error: null };

const IMAGE_CATALOGUE = [
  { id: "sd-turbo", name: "SD Turbo", sizeGB: 2.6, minRamGB: 8, family: "diffusers", installed: false },
  { id: "juggernaut-xl-v9", name: "Juggernaut XL v9", sizeGB: 6.9, minRamGB: 16, family: "diffusers", installed: false, unfiltered: true },
  { id: "flux2-klein-4b-4bit", name: "FLUX.2 klein 4B 4-bit", sizeGB: 4.6, minRamGB: 16, family: "mflux", installed: false },
  { id: "qwen-image-2.1-pe-t2i-4bit", name: "Prompt Enhancer", sizeGB: 1.0, minRamGB: 16, family: "enhancer", installed: false },
];

let shell: FakeShell | undefined;
const store = () => useMlxInstallStore.getState();
const commands = () => shell!.calls.map((call) => call.cmd);
const count = (cmd: string) => commands().filter((name) => name === cmd).length;

function shellWith(handlers: Record<string, Handler>): FakeShell {
  shell = installFakeShell(handlers);
  return shell;
}

beforeEach(() => {
  vi.useFakeTimers();
  resetBridgeForTests();
  resetMlxImageModuleForTests();
  resetMlxInstallStoreForTests();
});
afterEach(() => {
  resetMlxInstallStoreForTests();
  vi.useRealTimers();
  shell?.uninstall();
  shell = undefined;
});

describe("progress lines", () => {
  it.each([
    ["half way at a speed", { download_progress: 512 * MIB, download_total: 1024 * MIB, download_speed: 10 * MIB }, "50% — 512.0 MB of 1.0 GB · 10.0 MB/s"],
    ["standing still", { download_progress: 512 * MIB, download_total: 1024 * MIB, download_speed: 0 }, "50% — 512.0 MB of 1.0 GB"],
    ["more than announced", { download_progress: 3 * MIB, download_total: 2 * MIB }, "100% — 3.0 MB of 2.0 MB"],
    ["no total yet", { download_progress: 512, download_total: 0, download_speed: 10 }, null],
    ["no total at all", {}, null],
  ])("%s", (_, record, line) => {
    expect(mlxProgressLine(record)).toBe(line);
  });
});

describe("the starter model", () => {
  const model = (id: string, extra: Partial<InstallableModel> = {}): InstallableModel => ({ id, name: id, sizeBytes: 1e9, minRamGB: 8, ...extra });

  it.each<[string, InstallableModel[], number | undefined, unknown]>([
    ["everything installed", [model("a", { installed: true })], 64, { pick: null, reason: "installed" }],
    ["only unfiltered or image-only models left", [model("a", { unfiltered: true }), model("b", { requiresImage: true })], 64, { pick: null, reason: "installed" }],
    ["the smallest when none is marked", [model("big", { sizeBytes: 9e9 }), model("small", { sizeBytes: 2e9 })], 64, { pick: expect.objectContaining({ id: "small" }) }],
    ["the marked starter before a smaller one", [model("small", { sizeBytes: 1e9 }), model("starter", { sizeBytes: 9e9, starter: true })], 64, { pick: expect.objectContaining({ id: "starter" }) }],
    [
      "too little memory names the smallest need, recommended memory first",
      [model("a", { minRamGB: 24, recommendedRamGB: 32 }), model("b", { minRamGB: 24 })],
      16,
      { pick: null, reason: "memory", needGb: 24 },
    ],
    ["15.5 GB counts as 16", [model("a", { minRamGB: 16 })], 15.5, { pick: expect.objectContaining({ id: "a" }) }],
    ["15.4 GB does not", [model("a", { minRamGB: 16 })], 15.4, { pick: null, reason: "memory", needGb: 16 }],
    ["unknown memory fits everything", [model("a", { minRamGB: 128 })], undefined, { pick: expect.objectContaining({ id: "a" }) }],
  ])("%s", (_, models, memoryGb, choice) => {
    expect(starterChoice(models, memoryGb)).toEqual(choice);
  });
});

describe("setting up the image lane", () => {
  it("throws the backend's unsupported text before any install command", async () => {
    shellWith({ mlx_status: () => ({ installed: false, unsupported: UNSUPPORTED }) });
    await expect(installMlxStack("image", () => undefined)).rejects.toThrow(UNSUPPORTED);
    expect(commands()).toEqual(["mlx_status"]);
    expect(store().entries).toEqual({});
  });

  it("downloads the starter model and reports the log line until the total is known", async () => {
    const records: InstallRecord[] = [
      installing({ logs: ["Checking the engine's packages"] }),
      installing({ logs: ["Downloading"], download_progress: 1300 * MIB, download_total: 2600 * MIB, download_speed: 0 }),
      { status: "complete", logs: ["sd-turbo installed"], download_progress: 2600 * MIB, download_total: 2600 * MIB, download_speed: 0, error: null },
    ];
    // The backend's record moves on every 1.5 s, whoever reads it.
    const since = Date.now();
    shellWith({
      mlx_status: () => ({ installed: true, unsupported: null }),
      mlx_image_models: () => IMAGE_CATALOGUE,
      mlx_image_install_model: () => ({ ok: true, status: "installing", id: "sd-turbo" }),
      mlx_image_install_status: () => records[Math.min(Math.floor((Date.now() - since) / 1500), records.length - 1)],
    });
    const lines: string[] = [];
    const done = installMlxStack("image", (line) => lines.push(line));
    await vi.advanceTimersByTimeAsync(6_000);
    await expect(done).resolves.toMatchObject({ id: "sd-turbo" });
    expect(shell!.calls.find((call) => call.cmd === "mlx_image_install_model")!.args).toEqual({ args: { id: "sd-turbo" } });
    expect(lines[0]).toBe("Downloading SD Turbo (2.4 GB)…");
    expect(lines).toContain("Checking the engine's packages");
    expect(lines).toContain("50% — 1.3 GB of 2.5 GB");
    expect(count("install_mlx_diffusion")).toBe(0);
    expect(store().entries["image-model"]).toMatchObject({ status: "complete", label: "SD Turbo", modelId: "sd-turbo", lastLog: "sd-turbo installed" });
  });

  it.each([
    ["the backend's error text", { status: "error", logs: [], error: "disk full" }, "disk full"],
    ["the step's own text when the record has none", { status: "error", logs: [], error: null }, "SD Turbo download failed."],
  ])("an install that fails throws %s", async (_, record, text) => {
    shellWith({
      mlx_status: () => ({ installed: true, unsupported: null }),
      mlx_image_install_model: () => ({ ok: true, status: "installing", id: "sd-turbo" }),
      mlx_image_install_status: () => record,
    });
    const done = installMlxModel("image", { id: "sd-turbo", name: "SD Turbo", family: "diffusers" }, () => undefined, { engineReady: true });
    const outcome = expect(done).rejects.toThrow(text);
    await vi.advanceTimersByTimeAsync(0);
    await outcome;
  });

  it("stops the engine step once, however often stop is pressed, with the cancel error", async () => {
    let engine: InstallRecord = installing({ logs: ["Creating the environment"] });
    shellWith({
      mlx_status: () => ({ installed: false, unsupported: null }),
      install_mlx_diffusion: () => ({ ok: true, status: "installing" }),
      install_mlx_diffusion_status: () => engine,
      mlx_image_install_status: () => idle,
      mlx_image_cancel_install: () => {
        engine = idle;
        return { ok: true, cancelled: true };
      },
    });
    const lines: string[] = [];
    const done = installMlxStack("image", (line) => lines.push(line));
    const outcome = expect(done).rejects.toThrow(new MlxInstallCancelled());
    await vi.advanceTimersByTimeAsync(2_000);
    expect(lines).toEqual(["Setting up the image engine (about 3 GB, one time)…", "Creating the environment", "Creating the environment"]);
    expect(store().entries["image-engine"]?.status).toBe("installing");

    const first = store().stop("image");
    const second = store().stop("image");
    expect(second).toBe(first);
    await vi.advanceTimersByTimeAsync(2_000);
    await first;
    await outcome;
    await expect(done).rejects.toHaveProperty("name", "MlxInstallCancelled");
    expect(count("mlx_image_cancel_install")).toBe(1);
    expect(shell!.calls.find((call) => call.cmd === "mlx_image_cancel_install")!.args).toEqual({ args: {} });
    expect(count("mlx_image_install_model")).toBe(0);
    expect(store().entries).toEqual({});
  });

  it("lets a stop wait for a start already sent, and refuses a start that comes after the stop", async () => {
    let answerStart!: () => void;
    let answerStatus!: () => void;
    let model: InstallRecord = idle;
    shellWith({
      mlx_status: () => new Promise((resolve) => (answerStatus = () => resolve({ installed: true, unsupported: null }))),
      mlx_image_install_model: () =>
        new Promise((resolve) =>
          (answerStart = () => {
            model = installing();
            resolve({ ok: true, status: "installing", id: "z-image" });
          })),
      mlx_image_install_status: () => model,
      install_mlx_diffusion_status: () => idle,
      mlx_image_cancel_install: () => {
        model = idle;
        return { ok: true, cancelled: true };
      },
    });
    const late = installMlxModel("image", { id: "sd-turbo", name: "SD Turbo", family: "diffusers" }, () => undefined, { engineReady: true });
    const lateOutcome = expect(late).rejects.toThrow("Install cancelled.");
    await vi.advanceTimersByTimeAsync(0);
    expect(count("mlx_status")).toBe(1);

    // A second run reads the status at once (the first waits for its answer) and sends its start.
    shell!.handlers.mlx_status = () => ({ installed: true, unsupported: null });
    const sent = installMlxModel("image", { id: "z-image", name: "Z-Image", family: "diffusers" }, () => undefined, { engineReady: true });
    const sentOutcome = expect(sent).rejects.toThrow("Install cancelled.");
    await vi.advanceTimersByTimeAsync(0);
    expect(count("mlx_image_install_model")).toBe(1);

    const stop = store().stop("image");
    await vi.advanceTimersByTimeAsync(1_000);
    expect(count("mlx_image_cancel_install")).toBe(0);
    answerStart();
    await vi.advanceTimersByTimeAsync(1_000);
    expect(commands().indexOf("mlx_image_cancel_install")).toBeGreaterThan(commands().indexOf("mlx_image_install_model"));
    await stop;
    await sentOutcome;

    // The first run learns its status only now: its start is never sent.
    answerStatus();
    await vi.advanceTimersByTimeAsync(0);
    await lateOutcome;
    expect(count("mlx_image_install_model")).toBe(1);
    expect(store().entries).toEqual({});
  });
});

describe("the install store", () => {
  it("picks up an install that ran before the page started and follows it to its end", async () => {
    let engine: InstallRecord = installing({ logs: ["pip install"], download_total: 100, download_progress: 25, download_speed: 5 });
    shellWith({
      install_mlx_diffusion_status: () => engine,
      mlx_image_install_status: () => idle,
      video_install_mlx_status: () => {
        throw "not available";
      },
      video_install_model_status: () => idle,
      mlx_music_install_status: () => idle,
    });
    await store().adopt();
    await vi.advanceTimersByTimeAsync(0);
    expect(store().entries).toEqual({
      "image-engine": { kind: "image-engine", label: "MLX image engine", status: "installing", progress: 25, total: 100, speed: 5, lastLog: "pip install", error: null, modelId: undefined },
    });
    engine = { status: "complete", logs: ["MLX image engine ready"], error: null };
    await vi.advanceTimersByTimeAsync(1_200);
    expect(store().entries["image-engine"]).toMatchObject({ status: "complete", lastLog: "MLX image engine ready" });
    const reads = count("install_mlx_diffusion_status");
    await vi.advanceTimersByTimeAsync(5_000);
    expect(count("install_mlx_diffusion_status")).toBe(reads);
    store().dismiss("image-engine");
    expect(store().entries).toEqual({});
  });

  it("removes a watched entry whose status is no install state, and keeps a pending one's label", async () => {
    shellWith({ mlx_image_install_status: () => installing(), install_mlx_diffusion_status: () => ({ status: "idle", logs: [] }) });
    store().begin("image-model", "Z-Image", "z-image", 7);
    store().begin("image-engine", "MLX image engine", undefined, 7);
    store().watch("image-model");
    store().watch("image-engine");
    await vi.advanceTimersByTimeAsync(0);
    expect(store().entries["image-model"]).toMatchObject({ label: "Z-Image", modelId: "z-image", status: "installing" });
    expect(store().entries["image-model"]?.pending).toBeUndefined();
    expect(store().entries["image-engine"]).toBeUndefined();
    // Only a pending entry of the same run is abandoned.
    store().begin("video-model", "LTX", "ltx", 3);
    store().abandon("video-model", 4);
    store().abandon("image-model", 7);
    expect(Object.keys(store().entries).sort()).toEqual(["image-model", "video-model"]);
  });

  it("follows the lane again when its cancel fails, and reports the failure", async () => {
    shellWith({
      mlx_image_install_status: () => installing({ logs: ["fetching"] }),
      install_mlx_diffusion_status: () => idle,
      mlx_image_cancel_install: () => {
        throw "cancel refused";
      },
    });
    store().watch("image-model", "Z-Image", "z-image");
    await vi.advanceTimersByTimeAsync(0);
    const stop = expect(store().stop("image")).rejects.toBe("cancel refused");
    expect(store().entries).toEqual({});
    await vi.advanceTimersByTimeAsync(0);
    await stop;
    await vi.advanceTimersByTimeAsync(0);
    expect(store().entries["image-model"]).toMatchObject({ label: "Z-Image", modelId: "z-image", status: "installing", lastLog: "fetching" });
  });

  it("gives up waiting for a lane that keeps installing after 35 s", async () => {
    shellWith({
      mlx_music_install_status: () => installing(),
      mlx_music_cancel_install: () => ({ ok: true, cancelled: true }),
    });
    let ended = false;
    void store().stop("music").then(() => (ended = true));
    await vi.advanceTimersByTimeAsync(34_000);
    expect(ended).toBe(false);
    await vi.advanceTimersByTimeAsync(1_500);
    expect(ended).toBe(true);
  });
});

describe("the video lane", () => {
  const VIDEO_MODELS = [
    { id: "ltx-q4", name: "LTX-2.3 Distilled 4-bit", family: "ltx_2q", sizeGB: 12.1, minRamGB: 32, recommendedRamGB: 32, textEncoderGB: 0, installed: false },
    { id: "wan21-1.3b", name: "Wan 2.1 1.3B", family: "wan_2", sizeGB: 3.2, minRamGB: 16, recommendedRamGB: 32, textEncoderGB: 5.4, installed: false, starter: true },
  ];
  const video = (memoryBytes: number) => ({
    video_list_models: () => VIDEO_MODELS,
    detect_gpus: () => [],
    system_info: () => ({ totalMemory: memoryBytes }),
  });

  it("plans the starter with its text encoder and the engine when it is missing", async () => {
    shellWith(video(64 * 2 ** 30));
    const plan = await macVideoSetupPlan({ appleSilicon: true, mlxInstalled: false });
    expect(plan).toMatchObject({ kind: "install", engineMissing: true, pick: { id: "wan21-1.3b" }, memoryGb: 64 });
    expect(plan.kind === "install" && plan.text).toBe(
      "This sets up Apple MLX video on this Mac and downloads Wan 2.1 1.3B with its text encoder, about 9 GB in all. Video renders take minutes per clip, not seconds. More models are in Models, under Video.",
    );
  });

  it("refuses to download anything a Mac with too little memory could not run", async () => {
    shellWith({ ...video(16 * 2 ** 30), video_status: () => ({ appleSilicon: true, mlxInstalled: true }) });
    const text =
      "The smallest video model to start with needs a Mac with 32 GB of memory, and this one has 16 GB. Nothing is downloaded, because it would not run here. Use Velto Cloud for video on this Mac.";
    await expect(macVideoSetupPlan({ appleSilicon: true })).resolves.toMatchObject({ kind: "memory", title: "Local video needs more memory than this Mac has", text });
    await expect(installMlxStack("video", () => undefined)).rejects.toThrow(text);
    expect(commands().filter((cmd) => cmd.startsWith("video_install"))).toEqual([]);
  });

  it("refuses a Mac without Apple silicon before any install command", async () => {
    shellWith({ video_status: () => ({ appleSilicon: false, mlxInstalled: false }) });
    await expect(installMlxStack("motion", () => undefined)).rejects.toThrow("Local video generation needs Apple Silicon. Use Velto Cloud for video on this Mac.");
    expect(commands()).toEqual(["video_status"]);
  });

  it.each<[string, () => Promise<unknown>, Record<string, unknown>, string | undefined]>([
    ["Motion Control under its own id", () => installMlxStack("motion", () => undefined), { id: "ltx-2.3-motion-control" }, "Motion Control for LTX-2.3"],
    ["a Talking Character part", () => installMlxTalking({ id: "ltx-q4", name: "LTX-2.3 Distilled 4-bit" }), { id: "ltx-q4", part: "talking" }, undefined],
  ])("downloads %s", async (_, install, args, label) => {
    shellWith({
      video_status: () => ({ appleSilicon: true, mlxInstalled: true }),
      video_install_model: () => ({ ok: true, status: "installing" }),
      video_install_model_status: () => ({ status: "complete", logs: [] }),
    });
    await install();
    expect(commands()).toEqual(["video_status", "video_install_model", "video_install_model_status", "video_install_model_status"]);
    expect(shell!.calls.find((call) => call.cmd === "video_install_model")!.args).toEqual({ args });
    if (label) expect(store().entries["video-model"]?.label).toBe(label);
  });
});

describe("installing one image model", () => {
  it.each([
    ["a diffusers model sets up the missing engine first", "diffusers", ["install_mlx_diffusion", "mlx_image_install_model"]],
    ["an mflux model brings its own engine", "mflux", ["mlx_image_install_model"]],
    ["a prompt enhancer brings its own engine", "enhancer", ["mlx_image_install_model"]],
  ])("%s", async (_, family, starts) => {
    shellWith({
      mlx_status: () => ({ installed: false, unsupported: null }),
      install_mlx_diffusion: () => ({ ok: true, status: "installing" }),
      install_mlx_diffusion_status: () => ({ status: "complete", logs: [] }),
      mlx_image_install_model: () => ({ ok: true, status: "installing", id: "m" }),
      mlx_image_install_status: () => ({ status: "complete", logs: [] }),
    });
    await installMlxModel("image", { id: "m", name: "M", family }, () => undefined);
    expect(commands().filter((cmd) => cmd.startsWith("install_mlx_diffusion") || cmd === "mlx_image_install_model").filter((cmd) => !cmd.endsWith("_status"))).toEqual(starts);
    // Only the entries of installs that ran are left, finished.
    expect(Object.values(store().entries).map((entry) => [entry!.kind, entry!.status])).toEqual(
      starts.map((start) => [start === "install_mlx_diffusion" ? "image-engine" : "image-model", "complete"]),
    );
  });
});
