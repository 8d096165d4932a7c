// The Mac lanes with the Mac commands answered by a fake desktop shell.
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { installFakeShell, type FakeShell, type Handler } from "../../bridge/test_shell";
import { resetBridgeForTests } from "../../bridge/backend";
import { emptyEvicted } from "../../handoff";
import { buildMlxImageModels, resetMlxImageModuleForTests, type MlxCatalogueModel } from "../../mac/mlx_image";
import { resetCreateStoreForTests, useCreateStore, type CreateState } from "../create_store";
import { setRenderDepsForTests } from "../run/deps";
import { runMacLane } from "./mac_lane";
import { DEFAULT_MOTION_PROMPT } from "./rules";

const PICTURE = { image_base64: "iVBOR", width: 1024, height: 1024, steps: 8, output: "/images/mlx-1.png", guidance: 4 };
const CATALOGUE: MlxCatalogueModel[] = [
  { id: "qwen-image-2.1-8bit", name: "Qwen-Image 2.1 8-bit", sizeGB: 24, sizeBytes: 0, defaultSize: 1024, family: "mflux", installed: true, editImages: 10, userSampling: true, loras: false },
  { id: "z-image-turbo-4bit", name: "Z-Image Turbo 4-bit", sizeGB: 5.9, sizeBytes: 0, defaultSize: 1024, family: "mflux", installed: true, editImages: 0, userSampling: true, loras: false },
];
const PIXEL = "data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==";

let shell: FakeShell;
let memoryMib = 16 * 1024;
const store = () => useCreateStore.getState();
const sent = (cmd: string) => shell.calls.filter((call) => call.cmd === cmd).map((call) => (call.args as { args?: Record<string, unknown> }).args ?? call.args);

function install(extra: Record<string, Handler> = {}): void {
  resetBridgeForTests();
  let clock = 1_000_000;
  setRenderDepsForTests({
    evictChatBackendsForRender: async () => emptyEvicted(),
    restoreChatBackendsAfterRender: async () => {},
    wait: async () => {},
    now: () => (clock += 1000),
  });
  shell = installFakeShell({
    mlx_status: () => ({ installed: true, running: true }),
    mlx_image_models: () => CATALOGUE,
    mlx_generate: () => PICTURE,
    mlx_generate_progress: () => ({ running: false, step: 0, steps: 0 }),
    detect_gpus: () => [{ memory_mib: memoryMib, shared_memory_mib: memoryMib }],
    system_info: () => ({ totalMemory: memoryMib * 2 ** 20 }),
    video_stage_start_image: () => ({ path: "/staged/start.png" }),
    video_stage_motion_video: () => ({ path: "/staged/motion.mp4" }),
    video_stage_voice: () => ({ path: "/staged/voice.wav" }),
    video_status: () => ({ available: true, mlxInstalled: true, ltx2MlxInstalled: true, installedModels: ["ltx-2.3-distilled", "ltx-2.3-motion-control"], motionInstalled: true }),
    video_generate: () => ({ jobId: "v1", pid: 1, output: "/videos/out.mp4" }),
    video_progress: () => ({ status: "complete", logs: [] }),
    read_media_file: () => "AAAA",
    mlx_music_generate: () => ({ ok: true }),
    mlx_music_progress: (args) => ({ run: (sent("mlx_music_generate")[0] as { run?: string })?.run, status: "complete", output: "/music/t.wav", seed: 5, steps: 8, ...(args as object) }),
    ...extra,
  });
}

function setStore(patch: Partial<CreateState>, intent: string): void {
  store().setIntent(intent);
  useCreateStore.setState(patch);
}

beforeEach(() => {
  memoryMib = 16 * 1024;
  resetMlxImageModuleForTests();
  resetCreateStoreForTests();
  install();
  const entries = buildMlxImageModels(CATALOGUE);
  useCreateStore.setState({ imageModelList: entries as never, imageModel: entries[1]!.name });
});

afterEach(() => {
  setRenderDepsForTests();
  resetBridgeForTests();
});

describe("the MLX image lane", () => {
  it("gives four images from seed 2147483646 the seeds 2147483646, 0, 1, 2", async () => {
    setStore({ prompt: "a lighthouse", seed: 2147483646, batchSize: 4 }, "image");
    expect(await runMacLane(store(), { prompt: "a lighthouse" })).toBe(true);
    expect(sent("mlx_generate").map((args) => args.seed)).toEqual([2147483646, 0, 1, 2]);
    expect(store().gallery).toHaveLength(4);
    expect(store().gallery[0]).toMatchObject({ builderUsed: "dynamic", subfolder: "", model: store().imageModel });
    expect(store().error).toBeNull();
    expect(store().isGenerating).toBe(false);
  });

  it("gives a random seed's images consecutive seeds from a base that differs run to run", async () => {
    setStore({ prompt: "a fox", seed: -1, batchSize: 3 }, "image");
    await runMacLane(store(), { prompt: "a fox" });
    await runMacLane(store(), { prompt: "a fox" });
    const seeds = sent("mlx_generate").map((args) => Number(args.seed));
    expect(seeds).toHaveLength(6);
    expect([seeds[1]! - seeds[0]!, seeds[2]! - seeds[1]!].map((d) => (d + 2147483647) % 2147483647)).toEqual([1, 1]);
    expect(seeds.slice(0, 3)).not.toEqual(seeds.slice(3));
  });

  it("sends only the source of an edit on a 16 GB Mac with a large model", async () => {
    const edit = buildMlxImageModels(CATALOGUE)[0]!;
    const refs = [1, 2, 3].map((n) => ({ filename: `/staged/ref${n}.png`, url: PIXEL, width: 800, height: 600 }));
    setStore({ prompt: "make it night", imageModel: edit.name, source: { filename: "/staged/src.png", url: PIXEL, width: 1024, height: 1024 } }, "edit");
    useCreateStore.setState({ references: refs, imageModel: edit.name });
    await runMacLane(store(), { prompt: "make it night" });
    expect(sent("mlx_generate")[0]).toMatchObject({ images: ["/staged/src.png"], resolution: 1056 });

    memoryMib = 64 * 1024;
    await runMacLane(store(), { prompt: "make it night" });
    expect((sent("mlx_generate")[1]!.images as string[]).length).toBe(4);
  });

  it("refuses an empty prompt and a missing edit source with the lane's texts", async () => {
    setStore({ prompt: "" }, "image");
    await runMacLane(store(), { prompt: "" });
    expect(store().error).toBe("Please enter a prompt.");
    const edit = buildMlxImageModels(CATALOGUE)[0]!;
    setStore({ prompt: "x", imageModel: edit.name, source: null }, "edit");
    await runMacLane(store(), { prompt: "x" });
    expect(store().error).toBe("Please add a source image first.");
    expect(sent("mlx_generate")).toEqual([]);
  });

  it("puts an engine failure behind the lane's prefix", async () => {
    install({ mlx_generate: () => Promise.reject("out of memory") });
    setStore({ prompt: "x" }, "image");
    await runMacLane(store(), { prompt: "x" });
    expect(store().error).toBe("Generation failed: out of memory");
    expect(store().isGenerating).toBe(false);
  });
});

describe("the Mac video and music lanes", () => {
  const motionEntry = { name: "MLX Motion Control", type: "ltx", mlxVideo: { id: "ltx-2.3-motion-control", motion: true, fps: 24, frameStep: 8 } };
  const videoEntry = { name: "MLX LTX-2.3 Distilled", type: "ltx", startImage: "optional" as const, mlxVideo: { id: "ltx-2.3-distilled", fps: 24, frameStep: 8 } };

  it("sends the default motion prompt for Motion Control with an empty prompt", async () => {
    setStore({ prompt: "" }, "motion");
    useCreateStore.setState({
      motionModelList: [motionEntry],
      localOpModel: motionEntry.name,
      source: { filename: "/staged/char.png", url: PIXEL, width: 512, height: 768 },
      videoInput: { name: "dance.mp4", url: PIXEL, blob: null },
    });
    await runMacLane(store(), { prompt: "" });
    expect(store().error).toBeNull();
    expect(sent("video_generate")[0]).toMatchObject({ id: "ltx-2.3-motion-control", prompt: DEFAULT_MOTION_PROMPT, motion_video: "/staged/motion.mp4", init_image: "/staged/char.png" });
    expect(store().gallery[0]).toMatchObject({ type: "video", localPath: "/videos/out.mp4" });
  });

  it("sends 100 frames at step 8 as 97 frames' seconds", async () => {
    setStore({ prompt: "waves" }, "video");
    useCreateStore.setState({ videoModelList: [videoEntry], videoModel: videoEntry.name, frames: 100 });
    await runMacLane(store(), { prompt: "waves" });
    expect(sent("video_generate")[0]!.seconds).toBeCloseTo(97.5 / 24);
  });

  it("stops a run whose step stands still for 20 minutes and cancels it", async () => {
    install({ video_progress: () => ({ status: "running", logs: [" 10%|#         | 2/20 [00:40<06:00, 20.0s/it]"] }) });
    setStore({ prompt: "waves" }, "video");
    useCreateStore.setState({ videoModelList: [videoEntry], videoModel: videoEntry.name });
    await runMacLane(store(), { prompt: "waves" });
    expect(store().error).toBe("Generation failed: Generation stopped: no new step for 20 minutes");
    expect(sent("video_cancel")).toHaveLength(1);
  });

  it.each([
    { name: "MLX LTX-2.3 Distilled", sentId: "ltx-2.3-distilled", error: null },
    { name: "MLX Gone Model", sentId: undefined, error: 'Unknown MLX video model "MLX Gone Model". Select it again from the picker.' },
  ])("finds the engine id of $name in the Mac video list", async ({ name, sentId, error }) => {
    install({ video_list_models: () => [{ id: "ltx-2.3-distilled", name: "LTX-2.3 Distilled", family: "ltx-2.3", installed: true, fps: 24 }] });
    setStore({ prompt: "waves" }, "video");
    useCreateStore.setState({ videoModelList: [{ name, type: "ltx", mlxVideo: {} }], videoModel: name, frames: 100 });
    await runMacLane(store(), { prompt: "waves" });
    expect(store().error).toBe(error);
    expect(sent("video_generate")[0]?.id).toBe(sentId);
    if (sentId) expect(sent("video_generate")[0]!.seconds).toBeCloseTo(97.5 / 24);
  });

  it("sends a 3 s track as 10 s and adds it as audio", async () => {
    setStore({ prompt: "lofi beat", musicDuration: 3 }, "music");
    useCreateStore.setState({ audioModelList: [{ name: "ACE-Step 1.5 Turbo" }] });
    await runMacLane(store(), { prompt: "lofi beat" });
    expect(sent("mlx_music_generate")[0]).toMatchObject({ seconds: 10, prompt: "lofi beat" });
    expect(store().gallery[0]).toMatchObject({ type: "audio", model: "ACE-Step 1.5 Turbo", modelType: "ace", seed: 5, steps: 8 });
  });

  it("says which modes do not run on a Mac", async () => {
    setStore({ prompt: "x", source: { filename: "/s.png", url: PIXEL, width: 10, height: 10 } }, "eraser");
    await runMacLane(store(), { prompt: "x" });
    expect(store().error).toBe("This tool does not run locally on a Mac. Turn on Cloud to use it.");
  });
});
