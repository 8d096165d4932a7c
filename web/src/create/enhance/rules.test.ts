// The prompt-improvement rules that need no server: reading the chat model's
// answer, the instructions it gets, which rewriter a run takes, what the
// results keep, and the enhancer workflow against a small node catalogue.
import { beforeEach, describe, expect, it, vi } from "vitest";
import { ENHANCER_DESCRIPTION } from "../catalogue/enhancer";
import { initialFields } from "../store/fields";
import { node, S } from "../workflows/testing/declare_node";
import { isWorkflowUnavailable } from "../workflows";
import { cleanChatRewrite } from "./chat_cleaning";
import { chatRewriteAvailability, FALLBACK_CLOUD_REWRITE_MODEL, rewriteSystemMessage } from "./chat_rewrite";
import { chatTargetFor, improveOptions, qwenEnhancerFor, rewriteKindFor } from "./choice";
import { factsFromAnswer } from "./facts";
import { buildQwenEnhancerWorkflow, QWEN_ENHANCER_UPDATE_TEXT } from "./qwen_workflow";

const PROMPT = "a cat on a roof";

describe("reading the chat model's rewrite", () => {
  const improved = (prompt: string) => ({ kind: "improved", prompt });
  it.each([
    ["a label and a colon", "Prompt: A tabby cat on a red tin roof", improved("A tabby cat on a red tin roof")],
    ["a label in another case with a dash", "ENHANCED PROMPT - A tabby cat", improved("A tabby cat")],
    ["curly quotes around the text", "“A tabby cat at dusk”", improved("A tabby cat at dusk")],
    ["straight quotes, a think block and a fence", '<think>plan</think>\n```text\n"A tabby cat"\n```', improved("A tabby cat")],
    ["exactly 3000 characters", "x".repeat(3000), improved("x".repeat(3000))],
    ["exactly 3001 characters", "x".repeat(3001), { kind: "failed" }],
    ["a think block that never closes", "<thinking>let me see", { kind: "failed" }],
    ["empty once cleaned", "<think>a</think>  ", { kind: "failed" }],
    ["the prompt back unchanged", `  ${PROMPT}  `, { kind: "unchanged" }],
    ["text that merely mentions a label later", "A cat; prompt: none", improved("A cat; prompt: none")],
  ])("%s", (_case, answer, expected) => expect(cleanChatRewrite(answer, PROMPT)).toEqual(expected));

  it.each([
    "I'm sorry, but no.",
    "I am sorry.",
    "i’m sorry",
    "Sorry, I won't.",
    "Sorry. No.",
    "I can't do that",
    "I can’t do that",
    "I cant do that",
    "I cannot help",
    "I'm unable to",
    "I am unable to",
    "As an AI, I must decline",
  ])("the refusal %j fails", (answer) => expect(cleanChatRewrite(answer, PROMPT)).toEqual({ kind: "failed" }));

  it("an opening that only looks like a refusal is a prompt", () => {
    expect(cleanChatRewrite("Sorrowful knight in the rain", PROMPT)).toEqual({ kind: "improved", prompt: "Sorrowful knight in the rain" });
  });
});

describe("the chat model's instructions", () => {
  it("tag models get the tag line, the model is named, and the seven rules follow", () => {
    const lines = rewriteSystemMessage({ kind: "image", modelLabel: "sdxl_base.safetensors", tags: true }).split("\n");
    expect(lines[0]).toMatch(/^You rewrite prompts for an image model trained on tags\./);
    expect(lines[1]).toBe('The prompt is for the model "sdxl_base.safetensors".');
    expect(lines[2]).toBe("Rules:");
    expect(lines.slice(3)).toHaveLength(7);
    expect(lines.slice(3).every((line) => line.startsWith("- "))).toBe(true);
    expect(lines[9]).toBe("- Answer with the rewritten prompt only. No title, no quotes, no notes, no explanation.");
  });

  it("without a model label the sentence is left out; each kind has its own instruction", () => {
    const first = (kind: "image" | "video" | "music") => rewriteSystemMessage({ kind }).split("\n").slice(0, 2);
    expect(first("image")).toEqual([expect.stringMatching(/^You rewrite prompts for an image model that reads natural language\./), "Rules:"]);
    expect(first("video")[0]).toMatch(/^You rewrite prompts for a video model\..* 60 to 160 words\.$/);
    expect(first("music")[0]).toMatch(/Do not write lyrics\.$/);
  });

  it.each([
    ["re-durer::velto-fast", "local", "Your chat model rewrites your prompt for the model you picked. Billed like a short chat message.", true],
    ["ollama::llama3.1:8b", "cloud", "Your chat model rewrites your prompt for the model you picked. It runs on your machine.", true],
    [null, "cloud", "A small Velto Cloud model rewrites your prompt for the model you picked. Billed like a short chat message.", true],
    [null, "local", "Pick a chat model in Chat first.", false],
  ] as const)("availability with %s in %s mode", (active, mode, hint, available) => {
    const answer = chatRewriteAvailability(active, mode);
    expect(answer).toMatchObject({ available, hint });
    expect(answer.modelKey).toBe(active ?? (available ? FALLBACK_CLOUD_REWRITE_MODEL : null));
  });
});

describe("which rewriter a run takes", () => {
  const T2I = "qwen_image_2.1_pe_t2i_int8.safetensors";
  const T2I_FREE = "qwen_image_2.1_pe_t2i_heretic_int8.safetensors";
  const I2I = "qwen_image_2.1_pe_i2i_int8.safetensors";
  const QWEN = "qwen_image_2.1_int8.safetensors";
  const run = (patch: Record<string, unknown> = {}) => ({
    ...initialFields(),
    imageModel: QWEN,
    imageModelList: [{ name: QWEN, type: "qwenimage" }],
    textEncoderList: ["qwen3vl_8b_int8.safetensors", T2I, T2I_FREE, I2I],
    ...patch,
  });

  it.each([
    ["auto on Image takes the official enhancer", {}, { file: T2I, mode: "t2i", label: "Qwen enhancer" }],
    ["No Filter asked and installed", { improveWith: "unfiltered" }, { file: T2I_FREE, mode: "t2i", label: "Qwen enhancer, No Filter" }],
    ["chat on Image leaves it to the chat model", { improveWith: "chat" }, null],
    ["chat on Edit still takes the enhancer", { improveWith: "chat", intent: "edit" }, { file: I2I, mode: "i2i", label: "Qwen enhancer" }],
    ["No Filter asked on Edit, only the official file there", { improveWith: "unfiltered", intent: "edit" }, { file: I2I, mode: "i2i", label: "Qwen enhancer" }],
    ["no enhancer file for the mode", { textEncoderList: [I2I] }, null],
    ["an enhancer file inside a folder counts by its own name", { textEncoderList: [`pe/${T2I}`] }, { file: `pe/${T2I}`, mode: "t2i", label: "Qwen enhancer" }],
    ["a file that only mentions the words", { textEncoderList: ["qwen image 21 pe t2i.safetensors"] }, null],
    ["another image model", { imageModel: "sdxl.safetensors", imageModelList: [{ name: "sdxl.safetensors", type: "sdxl" }] }, null],
    ["the cloud lane", { backend: "cloud" }, null],
    ["Video", { intent: "video" }, null],
  ])("%s", (_case, patch, expected) => {
    expect(qwenEnhancerFor(run(patch) as never, false)).toEqual(expected);
  });

  it("on a Mac the installed Mac enhancers serve MLX models only", () => {
    const mac = { mlxEnhancerList: ["qwen-image-2.1-pe-t2i-4bit"], textEncoderList: [] };
    expect(qwenEnhancerFor(run({ ...mac, imageModel: "MLX Qwen-Image 2.1" , imageModelList: [{ name: "MLX Qwen-Image 2.1", type: "qwenimage" }] }) as never, true)).toEqual({
      file: "qwen-image-2.1-pe-t2i-4bit",
      mode: "t2i",
      label: "Qwen enhancer",
    });
    expect(qwenEnhancerFor(run(mac) as never, true)).toBeNull();
  });

  it("offers the installed editions, and the chat model only for a new picture", () => {
    expect(improveOptions(run() as never, false).map((o) => o.label)).toEqual(["Qwen enhancer", "Qwen enhancer, No Filter", "Chat model"]);
    expect(improveOptions(run({ intent: "edit" }) as never, false).map((o) => o.label)).toEqual(["Qwen enhancer"]);
    expect(improveOptions(run({ textEncoderList: [] }) as never, false)).toEqual([]);
    expect(ENHANCER_DESCRIPTION).toMatch(/^The Qwen prompt enhancer rewrites your prompt for Qwen-Image 2\.1\./);
  });

  it.each([
    ["image", null, false, "image"],
    ["edit", null, false, "image"],
    ["video", null, false, "video"],
    ["animate", null, false, "video"],
    ["music", "music", false, null],
    ["music", "music", true, "music"],
    ["lipsync", "lipsync", false, null],
    ["motion", "motion", true, null],
    ["upscale", null, false, null],
  ] as const)("the chat rewrite's kind for %s (operation %s, Mac %s)", (intent, cloudOp, mac, kind) => {
    expect(rewriteKindFor({ intent, cloudOp } as never, mac)).toBe(kind);
  });

  it("tags are for SD 1.5 and SDXL; the label is the lane's model", () => {
    const state = (type: string) => run({ imageModel: "m.safetensors", imageModelList: [{ name: "m.safetensors", type }], videoModel: "wan.safetensors" }) as never;
    expect([chatTargetFor(state("sd15"), "image").tags, chatTargetFor(state("sdxl"), "image").tags, chatTargetFor(state("flux"), "image").tags]).toEqual([true, true, false]);
    expect(chatTargetFor(state("sdxl"), "video")).toEqual({ kind: "video", modelLabel: "wan.safetensors" });
  });
});

describe("what the results keep", () => {
  const noCharacter = { selectedCharacter: null };
  it("an improvement keeps the typed prompt and the rewriter; the same text or a failure keeps no rewrite", () => {
    expect(factsFromAnswer(PROMPT, { kind: "improved", prompt: "A tabby cat" }, "Qwen enhancer", noCharacter)).toEqual({
      prompt: "A tabby cat",
      promptOriginal: PROMPT,
      rewrittenBy: "Qwen enhancer",
    });
    expect(factsFromAnswer(PROMPT, cleanChatRewrite(PROMPT, PROMPT), "Llama", noCharacter)).toEqual({ prompt: PROMPT });
    expect(factsFromAnswer(PROMPT, { kind: "failed" }, "Llama", noCharacter)).toEqual({ prompt: PROMPT, improveFailed: true });
  });

  it("a character's trigger word goes back in front when the rewrite dropped it", () => {
    const character = { selectedCharacter: { id: "c", name: "Mira", triggerWord: "mira", family: "zimage" } };
    expect(factsFromAnswer("mira on a roof", { kind: "improved", prompt: "A woman on a roof" }, "Llama", character).prompt).toBe("mira, A woman on a roof");
    expect(factsFromAnswer("mira on a roof", { kind: "improved", prompt: "Mira stands on a roof" }, "Llama", character).prompt).toBe("Mira stands on a roof");
  });

  it("a rewrite the safety check blocks is not used", () => {
    vi.spyOn(console, "warn").mockImplementation(() => {});
    expect(factsFromAnswer(PROMPT, { kind: "improved", prompt: "a naked child" }, "Llama", noCharacter)).toEqual({ prompt: PROMPT, improveFailed: true });
  });
});

describe("the enhancer workflow", () => {
  const catalogue = {
    CLIPLoader: node({ clip_name: [], type: ["qwen_image"] }, ["CLIP"], { device: ["default"] }),
    PrimitiveStringMultiline: node({ value: S }, ["STRING"]),
    TextGenerate: node({ clip: "CLIP", prompt: S }, ["STRING"], { image: "IMAGE", system_prompt: S }),
    PreviewAny: node({ source: "*" }, []),
    LoadImage: node({ image: [] }, ["IMAGE", "MASK"]),
    BatchImagesNode: node({}, ["IMAGE"]),
  };
  const job = (mode: "t2i" | "i2i", images: string[]) => ({ file: "pe.safetensors", mode, prompt: PROMPT, images, seed: 42, systemPrompt: "SYSTEM" });
  const classes = (workflow: Record<string, { class_type: string }>) => Object.fromEntries(Object.entries(workflow).map(([id, n]) => [id, n.class_type]));

  beforeEach(() => vi.restoreAllMocks());

  it("a new picture: loader, system prompt, generator and preview, with the picture's sampling", () => {
    const workflow = buildQwenEnhancerWorkflow(job("t2i", ["ignored.png"]), catalogue);
    expect(classes(workflow)).toEqual({ "1": "CLIPLoader", "2": "PrimitiveStringMultiline", "4": "TextGenerate", "9": "PreviewAny" });
    expect(workflow["1"].inputs).toEqual({ clip_name: "pe.safetensors", type: "qwen_image", device: "default" });
    expect(workflow["2"].inputs).toEqual({ value: "SYSTEM" });
    expect(workflow["4"].inputs).toEqual({
      clip: ["1", 0],
      prompt: PROMPT,
      max_length: 4096,
      sampling_mode: "on",
      "sampling_mode.temperature": 1,
      "sampling_mode.top_k": 20,
      "sampling_mode.top_p": 0.95,
      "sampling_mode.min_p": 0,
      "sampling_mode.repetition_penalty": 1,
      "sampling_mode.seed": 42,
      "sampling_mode.presence_penalty": 1.5,
      thinking: true,
      use_default_template: true,
      mtp: "auto",
      system_prompt: ["2", 0],
    });
    expect(workflow["9"].inputs).toEqual({ source: ["4", 0] });
  });

  it("an edit with one image links it straight; with three they are batched in order", () => {
    const one = buildQwenEnhancerWorkflow(job("i2i", ["source.png"]), catalogue);
    expect(classes(one)).toEqual({ "1": "CLIPLoader", "2": "PrimitiveStringMultiline", "10": "LoadImage", "4": "TextGenerate", "9": "PreviewAny" });
    expect(one["4"].inputs).toMatchObject({ image: ["10", 0], "sampling_mode.presence_penalty": 0 });

    const three = buildQwenEnhancerWorkflow(job("i2i", ["source.png", "ref-1.png", "ref-2.png"]), catalogue);
    expect(["10", "11", "12"].map((id) => three[id].inputs.image)).toEqual(["source.png", "ref-1.png", "ref-2.png"]);
    expect(three["3"]).toEqual({
      class_type: "BatchImagesNode",
      inputs: { "images.image0": ["10", 0], "images.image1": ["11", 0], "images.image2": ["12", 0] },
    });
    expect(three["4"].inputs.image).toEqual(["3", 0]);
  });

  it.each([
    ["TextGenerate without a system prompt", { TextGenerate: node({ clip: "CLIP", prompt: S }, ["STRING"]) }, []],
    ["no PreviewAny", { PreviewAny: undefined }, []],
    ["no batch node for two images", { BatchImagesNode: undefined }, ["a.png", "b.png"]],
  ])("%s asks for a ComfyUI update", (_case, change, images) => {
    let thrown: unknown;
    try {
      buildQwenEnhancerWorkflow(job(images.length ? "i2i" : "t2i", images), { ...catalogue, ...change });
    } catch (error) {
      thrown = error;
    }
    expect(isWorkflowUnavailable(thrown)).toBe(true);
    expect(thrown).toMatchObject({ message: QWEN_ENHANCER_UPDATE_TEXT, needsComfyUpdate: true, strategy: "unet_qwenimage" });
  });

  it("one image needs no batch node", () => {
    expect(() => buildQwenEnhancerWorkflow(job("i2i", ["a.png"]), { ...catalogue, BatchImagesNode: undefined })).not.toThrow();
  });
});
