import { describe, expect, it } from "vitest";
import type { Workflow } from "../workflows";
import definitionsJson from "./fixtures/definitions.json";
import txt2img from "./fixtures/api_txt2img.json";
import { acceptedNumber, editableFields, type EditableNode } from "./editable_fields";
import type { NodeDefinitions } from "./node_definitions";
import { findSlots } from "./slots";

const definitions = definitionsJson as unknown as NodeDefinitions;
const graph = txt2img as unknown as Workflow;
const byId = (nodes: EditableNode[], id: string) => nodes.find((n) => n.nodeId === id);

describe("editable fields", () => {
  const nodes = editableFields(graph, findSlots(graph), definitions, "workflow");

  it("orders nodes by number and names the program-set inputs instead of offering them", () => {
    expect(nodes.map((n) => n.nodeId)).toEqual(["3", "4", "5", "6", "7", "9", "10"]);
    const sampler = byId(nodes, "3")!;
    expect(sampler.setByKh).toEqual(["Seed", "Steps", "CFG", "Sampler", "Scheduler"]);
    expect(sampler.fields.map((f) => f.inputKey)).toEqual(["denoise"]);
    expect(sampler.fields[0].control).toEqual({ kind: "number", integer: false, min: 0, max: 1, step: 0.01 });
    expect(byId(nodes, "6")).toMatchObject({ title: "Positive", fields: [], setByKh: ["Prompt"] });
  });

  it("offers the auto VAE with the file value added to the options", () => {
    const vae = byId(nodes, "10")!;
    expect(vae.fields).toEqual([
      { nodeId: "10", inputKey: "vae_name", fileValue: "old_vae.safetensors", autoByKh: true, control: { kind: "select", options: ["old_vae.safetensors", "sdxl_vae.safetensors"] } },
    ]);
  });

  it.each([
    ["COMBO with options", "ImageScaleBy", { upscale_method: "bilinear" }, { kind: "select", options: ["nearest-exact", "bilinear"] }],
    ["INT capped at 2^53 − 1", "KSampler", { seed: 3 }, { kind: "number", integer: true, min: 0, max: Number.MAX_SAFE_INTEGER, step: 1 }],
    ["a multiline STRING", "CLIPTextEncode", { text: "x" }, { kind: "text", multiline: true }],
    ["a one-line STRING", "SaveImage", { filename_prefix: "x" }, { kind: "text", multiline: false }],
    ["a BOOLEAN", "FlagNode", { enabled: false }, { kind: "toggle" }],
    ["no definition, a whole number", "Mystery", { count: 3 }, { kind: "number", integer: true, min: -Number.MAX_SAFE_INTEGER, max: Number.MAX_SAFE_INTEGER, step: 1 }],
    ["no definition, a fraction", "Mystery", { ratio: 0.5 }, { kind: "number", integer: false, min: -Number.MAX_SAFE_INTEGER, max: Number.MAX_SAFE_INTEGER }],
    ["no definition, a long text", "Mystery", { text: "y".repeat(81) }, { kind: "text", multiline: true }],
    ["no definition, a line break", "Mystery", { text: "a\nb" }, { kind: "text", multiline: true }],
    ["no definition, a short text", "Mystery", { text: "y".repeat(80) }, { kind: "text", multiline: false }],
    ["a definition whose type the value does not fit", "FlagNode", { enabled: "yes" }, { kind: "text", multiline: false }],
  ])("gives %s its control", (_name, classType, inputs, control) => {
    const one: Workflow = { "1": { class_type: classType, inputs } };
    const [node] = editableFields(one, {}, definitions, "workflow");
    expect(node.fields[0].control).toEqual(control);
  });

  it("follows the definition's input order, optional after required, unknown inputs last, skipping links", () => {
    const one: Workflow = { "7": { class_type: "FlagNode", inputs: { extra: 1, note: "n", wired: ["3", 0], enabled: true } } };
    const [node] = editableFields(one, {}, definitions, "workflow");
    expect(node.fields.map((f) => f.inputKey)).toEqual(["enabled", "note", "extra"]);
    expect(node.title).toBe("FlagNode");
  });

  it("orders ids as numbers, then as text with numeric collation, and leaves out nodes with nothing to show", () => {
    const mixed: Workflow = {
      "10": { class_type: "Mystery", inputs: { a: 1 } },
      "9": { class_type: "Mystery", inputs: { a: 1 } },
      "5:12": { class_type: "Mystery", inputs: { a: 1 } },
      "5:3": { class_type: "Mystery", inputs: { a: 1 } },
      "2": { class_type: "Wires", inputs: { a: ["9", 0] } },
    };
    expect(editableFields(mixed, {}, null, "workflow").map((n) => n.nodeId)).toEqual(["5:3", "5:12", "9", "10"]);
  });

  it("uses the display name when the node has no title", () => {
    const one: Workflow = { "1": { class_type: "EmptyLatentImage", inputs: { width: 64, height: 64, batch_size: 1 } } };
    expect(editableFields(one, {}, definitions, "lane")[0].title).toBe("Empty Latent Image");
  });
});

describe("number fields", () => {
  const int = { kind: "number" as const, integer: true, min: 1, max: 100, step: 1 };
  it.each([
    ["12", 12],
    [" 7 ", 7],
    ["0", null],
    ["101", null],
    ["2.5", null],
    ["abc", null],
    ["", null],
    ["Infinity", null],
  ])("reads %j as %j", (text, value) => {
    expect(acceptedNumber(text, int)).toBe(value);
  });
});
