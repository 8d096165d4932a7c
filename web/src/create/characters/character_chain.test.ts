// A Create run with a local character: the image run with the trigger word
// and the LoRA, and the two-step chain to a video with its stops.
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { resetCreateStoreForTests, useCreateStore, type CreateState, type GalleryItem } from "../create_store";
import { NO_START_IMAGE_TEXT, cancelChain, checkCharacter, generateWithCharacter, setChainDeps } from "./character_chain";

const FILE = "char_mira_zimage.safetensors";
const mira = { id: `local:${FILE}`, name: "mira", triggerWord: "mira", family: "zimage" };
const state = () => useCreateStore.getState();

interface Step {
  state: CreateState;
  progressShown: string;
}

let steps: Step[];
let freed: number;

/** A render that records what it was given and answers with `outcome`. */
function renderer(outcomes: ((s: CreateState) => void)[]) {
  return async () => {
    const s = state();
    s.setProgress(50, "Sampling...");
    steps.push({ state: s, progressShown: state().progressText });
    outcomes[steps.length - 1]?.(s);
  };
}

const imageResult = (id: string): GalleryItem => ({ id, type: "image", filename: `${id}.png`, createdAt: 1, width: 832, height: 1216 });

beforeEach(() => {
  resetCreateStoreForTests();
  steps = [];
  freed = 0;
  useCreateStore.setState({
    backend: "local",
    mode: "video",
    videoSubMode: "t2v",
    prompt: "walking on a beach",
    width: 832,
    height: 480,
    imageModel: "juggernaut.safetensors",
    imageModelType: "sdxl",
    imageModelList: [{ name: "juggernaut.safetensors", type: "sdxl" }, { name: "z_image_turbo.safetensors", type: "zimage" }],
    videoModel: "wan2.2_ti2v_5B_fp16.safetensors",
    videoModelList: [{ name: "wan2.2_ti2v_5B_fp16.safetensors", type: "wan" }],
    selectedLoras: [{ name: "motion_boost.safetensors", strength: 0.8 }],
    hiresFixEnabled: true,
    batchSize: 4,
    selectedCharacter: mira,
  });
  setChainDeps({
    isMac: () => false,
    freeComfyMemory: async () => {
      freed += 1;
    },
    startImageFrom: async (item) => ({ filename: `in_${item.filename}`, url: "http://comfy/view", width: 832, height: 1216 }),
  });
});

afterEach(() => setChainDeps());

describe("the character chain", () => {
  it("renders the character image, then the video from it without the character LoRA", async () => {
    await generateWithCharacter(renderer([(s) => s.addToGallery(imageResult("start"))]));

    expect(steps).toHaveLength(2);
    const [first, second] = steps.map((s) => s.state);
    expect(first).toMatchObject({
      intent: "image",
      imageModel: "z_image_turbo.safetensors",
      batchSize: 1,
      hiresFixEnabled: false,
      selectedLoras: [{ name: FILE, strength: 1 }],
      prompt: "mira, walking on a beach",
      width: 1024,
      height: 592,
    });
    expect(steps[0].progressShown).toBe("Step 1 of 2: character image · Sampling...");
    expect(freed).toBe(1);
    expect(second).toMatchObject({
      intent: "animate",
      source: { filename: "in_start.png" },
      selectedLoras: [{ name: "motion_boost.safetensors", strength: 0.8 }],
      prompt: "walking on a beach",
      batchSize: 4,
    });
    expect(steps[1].progressShown).toBe("Step 2 of 2: video · Sampling...");
    // The user's settings come back afterwards.
    expect(state()).toMatchObject({ intent: "video", source: null, imageModel: "juggernaut.safetensors", hiresFixEnabled: true });
  });

  it.each<[string, (s: CreateState) => void, string]>([
    ["the image step fails", (s) => s.setError("Generation failed: out of memory"), "Generation failed: out of memory"],
    ["the image step gives no image", () => {}, NO_START_IMAGE_TEXT],
  ])("stops before the video when %s", async (_case, outcome, error) => {
    await generateWithCharacter(renderer([outcome]));
    expect(steps).toHaveLength(1);
    expect(freed).toBe(0);
    expect(state().error).toBe(error);
  });

  it("stops quietly when cancelled during the image step", async () => {
    await generateWithCharacter(
      renderer([
        (s) => {
          s.addToGallery(imageResult("start"));
          cancelChain();
        },
      ]),
    );
    expect(steps).toHaveLength(1);
    expect(state().error).toBeNull();
  });
});

describe("a character in an image run", () => {
  it("puts the trigger word in front and adds the LoRA, then gives the prompt back", async () => {
    useCreateStore.setState({ mode: "image", imageModel: "z_image_turbo.safetensors", imageModelType: "zimage" });
    await generateWithCharacter(renderer([]));
    expect(steps[0].state.prompt).toBe("mira, walking on a beach");
    expect(steps[0].state.selectedLoras).toEqual([{ name: "motion_boost.safetensors", strength: 0.8 }, { name: FILE, strength: 1 }]);
    expect(await checkCharacter(steps[0].state)).toBeNull();
    expect(state().prompt).toBe("walking on a beach");
  });

  it("refuses a character on another model family before anything renders", async () => {
    useCreateStore.setState({ mode: "image" });
    await generateWithCharacter(renderer([]));
    expect(steps).toEqual([]);
    expect(state().error).toBe("This character was trained for Z Image. Pick a Z Image model to use it.");
  });

  it("leaves runs without a local character alone", async () => {
    useCreateStore.setState({ selectedCharacter: null });
    await generateWithCharacter(renderer([]));
    expect(steps[0].state.prompt).toBe("walking on a beach");
  });
});

describe("on a Mac", () => {
  it.each<[string, Partial<CreateState>, string]>([
    ["motion without a driving video", { cloudOp: "motion" }, "Add the driving video whose motion the character should copy."],
    [
      "a text-only video model",
      { videoModel: "ltx-t2v", videoModelList: [{ name: "ltx-t2v", type: "ltxv", startImage: "none" }] },
      "ltx-t2v makes video from text only and cannot start from your character. Pick a model that takes a start image (LTX) or remove the character.",
    ],
  ])("%s is refused", async (_case, patch, text) => {
    setChainDeps({ isMac: () => true });
    useCreateStore.setState({ ...patch, motionModelList: [{ name: "Wan2.2-Animate-14B-Q4_K_M.gguf" }] });
    expect(await checkCharacter(state())).toBe(text);
  });
});
