import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { resetWorkflowStoreForTests, useWorkflowStore } from "../workflow_store";
import definitionsJson from "./fixtures/definitions.json";
import bypassedLora from "./fixtures/bypassed_lora.json";
import txt2img from "./fixtures/api_txt2img.json";
import { folderJsonFiles, importSummary, importWorkflowFiles, type WorkflowFile } from "./file_import";
import { importAndInstall, installImportedWorkflow, workflowNameFor } from "./install";
import type { NodeDefinitions } from "./node_definitions";
import type { Workflow } from "../workflows";

const definitions = definitionsJson as unknown as NodeDefinitions;
const reader = async (classes: readonly string[]) => Object.fromEntries(classes.filter((c) => c in definitions).map((c) => [c, definitions[c]]));
const file = (name: string, body: string | Error, relative?: string): WorkflowFile => ({
  name,
  webkitRelativePath: relative,
  text: async () => {
    if (body instanceof Error) throw body;
    return body;
  },
});

beforeEach(() => resetWorkflowStoreForTests());
afterEach(() => resetWorkflowStoreForTests());

describe("installing", () => {
  it.each([
    [" Portraits ", "x.json", "Portraits"],
    ["", "fox render.json", "fox render"],
    ["  ", ".json", "Imported Workflow"],
    ["", undefined, "Imported Workflow"],
  ])("names %j from %j as %j", (typed, fileName, name) => {
    expect(workflowNameFor(typed, fileName)).toBe(name);
  });

  it("updates a workflow imported again under the same name in other letter case", () => {
    expect(installImportedWorkflow("My Flow", txt2img as unknown as Workflow, "a.json", 1000)).toBe("installed");
    const first = useWorkflowStore.getState().installedWorkflows[0];
    expect(first).toMatchObject({ name: "My Flow", source: "manual", mode: "image", modelTypes: ["sdxl", "sd15"], installedAt: 1000, description: "Imported from a.json" });
    expect(first.parameterMap).toMatchObject({ seed: { nodeId: "3", inputKey: "seed" } });
    expect(installImportedWorkflow("my flow", txt2img as unknown as Workflow, "b.json", 2000)).toBe("updated");
    const all = useWorkflowStore.getState().installedWorkflows;
    expect(all).toHaveLength(1);
    expect(all[0]).toMatchObject({ id: first.id, name: "my flow", installedAt: 1000 });
  });

  it("says what it did, with the conversion notes, and stores nothing on a refusal", async () => {
    expect((await importAndInstall(JSON.stringify(bypassedLora), "x", reader)).message).toBe(
      'Installed "x". Converted from the regular ComfyUI format (1 bypassed node passed through).',
    );
    expect((await importAndInstall(JSON.stringify(txt2img), "X", reader)).message).toBe('Updated "X".');
    expect(useWorkflowStore.getState().installedWorkflows).toHaveLength(1);
    expect(await importAndInstall("nope", "y", reader)).toEqual({ ok: false, message: "That file does not contain valid JSON.", missingNodeTypes: [] });
    expect(useWorkflowStore.getState().installedWorkflows).toHaveLength(1);
  });

  it("turns an unexpected failure into one sentence", async () => {
    const broken = async () => {
      throw new Error("the reader broke");
    };
    expect((await importAndInstall(JSON.stringify(bypassedLora), "x", broken)).message).toBe("Import failed: the reader broke");
  });
});

describe("importing several files", () => {
  it("imports a folder of three files with one broken: 2 of 3 and one reason", async () => {
    const picked = folderJsonFiles([
      file("c.json", JSON.stringify(txt2img), "flows/c.json"),
      file("readme.txt", "hello", "flows/readme.txt"),
      file("a.json", JSON.stringify(bypassedLora), "flows/a.json"),
      file("b.json", "{broken", "flows/b.json"),
      file("deep.json", JSON.stringify(txt2img), "flows/old/deep.json"),
    ]);
    expect(picked.map((f) => f.name)).toEqual(["a.json", "b.json", "c.json"]);
    const seen: string[] = [];
    const result = await importWorkflowFiles(picked, "ignored for several", reader, (p) => seen.push(importSummary(p)));
    expect(seen).toEqual(["Imported 1 of 3, reading the next file…", "Imported 1 of 3, reading the next file…", "Imported 2 of 3"]);
    expect(result.lines).toEqual([
      { name: "a.json", ok: true, message: 'Installed "a". Converted from the regular ComfyUI format (1 bypassed node passed through).' },
      { name: "b.json", ok: false, message: "That file does not contain valid JSON." },
      { name: "c.json", ok: true, message: 'Installed "c".' },
    ]);
    expect(useWorkflowStore.getState().installedWorkflows.map((w) => w.name).sort()).toEqual(["a", "c"]);
  });

  it("gathers the missing node types of every file and reports an unreadable file", async () => {
    const unknown = structuredClone(bypassedLora) as { nodes: { id: number; type: string }[] };
    unknown.nodes.find((n) => n.id === 7)!.type = "FancyDecode";
    const result = await importWorkflowFiles([file("one.json", JSON.stringify(unknown)), file("two.json", new Error("permission denied"))], "", reader);
    expect(result.missingNodeTypes).toEqual(["FancyDecode"]);
    expect(result.lines[1]).toEqual({ name: "two.json", ok: false, message: "Could not read that file: permission denied" });
  });

  it("names a single file after the typed name", async () => {
    await importWorkflowFiles([file("fox.json", JSON.stringify(txt2img))], "Fox", reader);
    expect(useWorkflowStore.getState().installedWorkflows[0].name).toBe("Fox");
  });
});
