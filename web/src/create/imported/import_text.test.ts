import { describe, expect, it } from "vitest";
import definitionsJson from "./fixtures/definitions.json";
import bypassedLora from "./fixtures/bypassed_lora.json";
import wiring from "./fixtures/wiring.json";
import subgraph from "./fixtures/subgraph.json";
import txt2img from "./fixtures/api_txt2img.json";
import { COMFY_NEEDED_TEXT, GROUP_NODES_TEXT, importWorkflowText, NOT_COMFY_TEXT, NOT_JSON_TEXT, NOTHING_RUNS_TEXT, type ImportResult } from "./import_text";
import type { DefinitionsReader, NodeDefinitions } from "./node_definitions";

const definitions = definitionsJson as unknown as NodeDefinitions;
const asked: string[][] = [];
const reader = async (classes: readonly string[]) => {
  asked.push([...classes]);
  return Object.fromEntries(classes.filter((c) => c in definitions).map((c) => [c, definitions[c]]));
};

type Json = Record<string, any>; // eslint-disable-line @typescript-eslint/no-explicit-any
const copy = (value: unknown): Json => structuredClone(value) as Json;
const run = (value: unknown, read: DefinitionsReader = reader) => importWorkflowText(typeof value === "string" ? value : JSON.stringify(value), read);

function converted(result: ImportResult) {
  if (!result.ok) throw new Error(result.reason);
  return result;
}

function reason(result: ImportResult): string {
  if (result.ok) throw new Error("expected a refusal");
  return result.reason;
}

describe("reading a file", () => {
  it.each([
    ["text that is not JSON", "{nodes: [", NOT_JSON_TEXT],
    ["JSON of another program", { prompt: "x", steps: 20 }, NOT_COMFY_TEXT],
    ["an empty node list", { nodes: [], links: [] }, NOT_COMFY_TEXT],
    ["links that are not a list", { nodes: [{ id: 1, type: "SaveImage" }], links: {} }, NOT_COMFY_TEXT],
    ["a group node", { nodes: [{ id: 1, type: "workflow>Upscaler" }], links: [] }, GROUP_NODES_TEXT],
    ["a listed group node", { nodes: [{ id: 1, type: "Mine" }], extra: { groupNodes: { Mine: {} } } }, GROUP_NODES_TEXT],
    ["only notes and wires", { nodes: [{ id: 1, type: "Note" }, { id: 2, type: "Reroute" }] }, NOTHING_RUNS_TEXT],
  ])("refuses %s", async (_name, value, text) => {
    expect(reason(await run(value))).toBe(text);
  });

  it("finds a group node inside a subgraph", async () => {
    const value = copy(subgraph);
    value.definitions.subgraphs[0].nodes.push({ id: 9, type: "workflow/Faces" });
    expect(reason(await run(value))).toBe(GROUP_NODES_TEXT);
  });

  it("takes the API format as it is, without asking ComfyUI", async () => {
    asked.length = 0;
    const result = converted(await run(txt2img));
    expect(result).toEqual({ ok: true, graph: txt2img, format: "api", notes: [] });
    expect(asked).toEqual([]);
  });

  it("needs ComfyUI for the regular format, and names every type a running ComfyUI does not know", async () => {
    expect(reason(await run(bypassedLora, async () => null))).toBe(COMFY_NEEDED_TEXT);
    const noneKnown = await run(bypassedLora, async () => ({}));
    expect(noneKnown.ok ? [] : noneKnown.missingNodeTypes).toEqual(["CLIPTextEncode", "CheckpointLoaderSimple", "EmptyLatentImage", "KSampler", "SaveImage", "VAEDecode"]);
  });
});

describe("converting the regular format", () => {
  it("wires the sampler past a bypassed LoRA loader and maps the seed widget list", async () => {
    asked.length = 0;
    const result = converted(await run(bypassedLora));
    expect(asked).toEqual([["CLIPTextEncode", "CheckpointLoaderSimple", "EmptyLatentImage", "KSampler", "LoraLoader", "SaveImage", "VAEDecode"]]);
    expect(result.format).toBe("ui");
    expect(result.notes).toEqual(["1 bypassed node passed through"]);
    expect(Object.keys(result.graph)).toEqual(["1", "3", "4", "5", "6", "7", "8"]);
    expect(result.graph["5"]).toEqual({
      class_type: "KSampler",
      inputs: { model: ["1", 0], seed: 123, steps: 20, cfg: 7, sampler_name: "euler", scheduler: "normal", positive: ["3", 0], negative: ["4", 0], latent_image: ["6", 0], denoise: 1 },
      _meta: { title: "KSampler" },
    });
    expect(result.graph["3"]).toEqual({ class_type: "CLIPTextEncode", inputs: { text: "a red fox", clip: ["1", 1] }, _meta: { title: "Positive" } });
    expect(result.graph["1"]._meta).toEqual({ title: "Load Checkpoint" });
  });

  it("resolves Reroute, PrimitiveNode and Set/Get wiring and notes what was left out", async () => {
    const result = converted(await run(wiring));
    expect(result.graph["5"].inputs).toMatchObject({ model: ["1", 0], seed: 42, steps: 25, cfg: 6.5, sampler_name: "dpmpp_2m", scheduler: "karras" });
    expect(result.graph["3"].inputs.clip).toEqual(["1", 1]);
    expect(result.graph["4"].inputs).toEqual({ text: "", clip: ["1", 1] });
    expect(Object.keys(result.graph).sort()).toEqual(["1", "3", "4", "5", "6", "7", "8"]);
    expect(result.notes).toEqual(["1 note left out", "1 unconnected node left out", "canvas-only nodes left out: ImageCompareCanvas"]);
  });

  it("skips an upload value after an upload widget", async () => {
    const value = copy(bypassedLora);
    value.nodes.push({ id: 9, type: "LoadImage", mode: 0, inputs: [], outputs: [{ type: "IMAGE" }], widgets_values: ["photo.png", "image"] });
    value.nodes.push({ id: 10, type: "ImageScaleBy", mode: 0, inputs: [{ name: "image", type: "IMAGE", link: 12 }], outputs: [{ type: "IMAGE" }], widgets_values: ["bilinear", 2] });
    value.nodes.push({ id: 11, type: "PreviewImage", mode: 0, inputs: [{ name: "images", type: "IMAGE", link: 13 }] });
    value.links.push([12, 9, 0, 10, 0, "IMAGE"], [13, 10, 0, 11, 0, "IMAGE"]);
    const result = converted(await run(value));
    expect(result.graph["9"].inputs).toEqual({ image: "photo.png" });
    expect(result.graph["10"].inputs).toEqual({ image: ["9", 0], upscale_method: "bilinear", scale_by: 2 });
  });

  it("fills a required widget without a value from the definition", async () => {
    const value = copy(bypassedLora);
    value.nodes.find((n: Json) => n.id === 8).widgets_values = [];
    expect(converted(await run(value)).graph["8"].inputs.filename_prefix).toBe("ComfyUI");
  });

  it("names the unknown node types that are wired in, and notes the unwired ones", async () => {
    const value = copy(bypassedLora);
    value.nodes.find((n: Json) => n.id === 7).type = "FancyDecode";
    value.nodes.push({ id: 20, type: "AlsoUnknown", mode: 0, inputs: [{ name: "x", link: 11 }] });
    const result = await run(value);
    expect(result).toEqual({
      ok: false,
      reason: "ComfyUI does not know these nodes: AlsoUnknown, FancyDecode. Install the custom nodes they come from, restart ComfyUI and import again.",
      missingNodeTypes: ["AlsoUnknown", "FancyDecode"],
    });
  });

  it.each<[string, (value: Json) => void, string]>([
    [
      "a muted only save node",
      (v) => (v.nodes.find((n: Json) => n.id === 8).mode = 2),
      "This workflow has no output node (for example Save Image), so it would not produce anything.",
    ],
    [
      "a sampler without its latent",
      (v) => (v.links = v.links.filter((l: number[]) => l[0] !== 8)),
      'Node #5 (KSampler) has no "latent_image" connected. It would fail in ComfyUI as well. Connect it and save again.',
    ],
    [
      "settings of another node version",
      (v) => (v.nodes.find((n: Json) => n.id === 5).widgets_values = [123, "randomize", "twenty", 7, "euler", "normal", 1]),
      "Node #5 (KSampler): the saved settings do not match the version of this node installed in ComfyUI. Open the workflow in this ComfyUI, save it again and retry, or export it with Save (API Format).",
    ],
  ])("refuses %s", async (_name, change, text) => {
    const value = copy(bypassedLora);
    change(value);
    expect(reason(await run(value))).toBe(text);
  });
});

// A chain of `levels` subgraphs, each passing clip and text to the next, the
// last holding the CLIPTextEncode; the fixture's positive prompt uses it.
function nestedPrompt(levels: number, selfContaining = false): Json {
  const value = copy(subgraph);
  const encoder = value.definitions.subgraphs[0];
  const chain: Json[] = [];
  for (let level = 0; level < levels - 1; level += 1) {
    const inner = level + 1 < levels - 1 ? `level-${level + 1}` : encoder.id;
    chain.push({
      id: `level-${level}`,
      inputNode: { id: -10 },
      outputNode: { id: -20 },
      inputs: [{ name: "clip" }, { name: "text" }],
      nodes: [{ id: 1, type: selfContaining ? `level-${level}` : inner, mode: 0, inputs: [{ name: "clip", link: 1 }, { name: "text", link: 2 }], outputs: [{ type: "CONDITIONING" }] }],
      links: [
        [1, -10, 0, 1, 0, "CLIP"],
        [2, -10, 1, 1, 1, "STRING"],
        [3, 1, 0, -20, 0, "CONDITIONING"],
      ],
    });
  }
  value.definitions.subgraphs.push(...chain);
  if (chain.length > 0) value.nodes.find((n: Json) => n.id === 3).type = "level-0";
  return value;
}

describe("unpacking subgraphs", () => {
  it("replaces each instance by its content, with values given by list or by name", async () => {
    const result = converted(await run(subgraph));
    expect(result.notes).toEqual(["2 subgraphs unpacked"]);
    expect(result.graph["3:1"]).toEqual({ class_type: "CLIPTextEncode", inputs: { text: "a red fox", clip: ["2", 1] }, _meta: { title: "CLIP Text Encode (Prompt)" } });
    expect(result.graph["4:1"].inputs).toEqual({ text: "blurry", clip: ["2", 1] });
    expect(result.graph["5"].inputs).toMatchObject({ model: ["2", 0], positive: ["3:1", 0], negative: ["4:1", 0] });
  });

  it("follows wires through nested subgraphs", async () => {
    const result = converted(await run(nestedPrompt(3)));
    expect(result.graph["5"].inputs.positive).toEqual(["3:1:1:1", 0]);
    expect(result.graph["3:1:1:1"].inputs).toEqual({ text: "a red fox", clip: ["2", 1] });
    expect(result.notes).toEqual(["4 subgraphs unpacked"]);
  });

  it("takes 16 levels and refuses 17", async () => {
    expect(converted(await run(nestedPrompt(16))).graph["5"].inputs.positive).toEqual([`3${":1".repeat(16)}`, 0]);
    expect(reason(await run(nestedPrompt(17)))).toBe("The subgraphs in this workflow are nested more than 16 levels deep or contain themselves.");
  });

  it("refuses a subgraph that contains itself", async () => {
    expect(reason(await run(nestedPrompt(2, true)))).toBe("The subgraphs in this workflow are nested more than 16 levels deep or contain themselves.");
  });

  it("refuses list values that do not match the widget inputs", async () => {
    const value = copy(subgraph);
    value.nodes.find((n: Json) => n.id === 3).widgets_values = ["a red fox", "extra"];
    expect(reason(await run(value))).toBe(
      "The subgraph node #3 (0b7c-enc) keeps 2 settings for 1 inputs, so they cannot be matched safely. Open the workflow in this ComfyUI, save it again and retry, or export it with Save (API Format).",
    );
  });

  it("refuses a subgraph it cannot read", async () => {
    const value = copy(subgraph);
    value.definitions.subgraphs[0].nodes = "lost";
    expect(reason(await run(value))).toBe("The subgraph used by node #3 (0b7c-enc) could not be read. Open the workflow in ComfyUI and save it again.");
  });

  it("refuses wires that run in a circle", async () => {
    const value = copy(subgraph);
    const loop = { id: "loop", inputs: [{ name: "in" }], nodes: [], links: [[1, -10, 0, -20, 0, "*"]] };
    value.definitions.subgraphs.push(loop);
    value.nodes.push({ id: 30, type: "loop", mode: 0, inputs: [{ name: "in", link: 40 }], outputs: [{ type: "*" }] });
    value.links.push([40, 30, 0, 30, 0, "*"]);
    value.links = value.links.filter((l: number[]) => l[0] !== 6);
    value.links.push([6, 30, 0, 5, 1, "CONDITIONING"]);
    expect(reason(await run(value))).toBe("The wires of the subgraphs in this workflow run in a circle.");
  });

  it("refuses a graph that unpacks to more than 10000 nodes", async () => {
    const value = copy(subgraph);
    value.definitions.subgraphs.push({ id: "notes", nodes: Array.from({ length: 101 }, (_, i) => ({ id: i + 1, type: "Note" })), links: [] });
    for (let i = 0; i < 100; i += 1) value.nodes.push({ id: 100 + i, type: "notes", mode: 0 });
    expect(reason(await run(value))).toBe("This workflow unpacks to more nodes than Velto AI can import.");
  });

  it("passes a bypassed instance through like any bypassed node", async () => {
    const value = copy(subgraph);
    value.nodes.find((n: Json) => n.id === 2).mode = 4;
    const result = converted(await run(value));
    expect(result.graph["5"].inputs.model).toEqual(["1", 0]);
  });
});
