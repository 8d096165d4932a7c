import { beforeEach, describe, expect, it } from "vitest";
import { resetWorkflowStoreForTests, shouldShowManagerNotice, useWorkflowStore, type InstalledWorkflow } from "./workflow_store";

const store = () => useWorkflowStore.getState();
const wf = (id: string, mode: InstalledWorkflow["mode"], installedAt: number): InstalledWorkflow => ({ id, mode, installedAt });
const envelope = () => JSON.parse(localStorage.getItem("workflow-store") ?? "null")?.state;

beforeEach(() => {
  localStorage.clear();
  resetWorkflowStoreForTests();
});

describe("tags", () => {
  it("a name differing only in case and a trailing space reuses the tag; inner spaces are squeezed", () => {
    const id = store().createTag("  Cinematic   Look ");
    expect(store().tags.map((t) => t.name)).toEqual(["Cinematic Look"]);
    expect(store().createTag("cinematic look ")).toBe(id);
    expect(store().createTag("   ")).toBeUndefined();
    expect(store().tags).toHaveLength(1);
  });

  it("renameTag refuses a name another tag has", () => {
    const a = store().createTag("anime")!;
    store().createTag("photo");
    expect(store().renameTag(a, "PHOTO")).toBe(false);
    expect(store().renameTag(a, "Anime ")).toBe(true);
    expect(store().tags.map((t) => t.name)).toEqual(["Anime", "photo"]);
  });

  it("deleting a tag clears it from every list and drops lists left empty; setting keeps distinct known ids", () => {
    const a = store().createTag("a")!;
    const b = store().createTag("b")!;
    store().installWorkflow(wf("w1", "image", 1));
    store().setWorkflowTags("w1", [a, a, "ghost", b]);
    store().setModelTags("M.safetensors", "image", [a]);
    expect(store().workflowTags).toEqual({ w1: [a, b] });
    store().deleteTag(a);
    expect(store().workflowTags).toEqual({ w1: [b] });
    expect(store().modelTags).toEqual({});
    store().setWorkflowTags("w1", ["ghost"]);
    expect(store().workflowTags).toEqual({});
  });
});

describe("which workflow runs a model", () => {
  function tagged() {
    const [a, b, c] = ["a", "b", "c"].map((n) => store().createTag(n)!);
    store().installWorkflow(wf("exact", "image", 1));
    store().installWorkflow(wf("three", "image", 2));
    store().installWorkflow(wf("one-new", "both", 3));
    store().installWorkflow(wf("video", "video", 4));
    store().installWorkflow(wf("untagged", "image", 5));
    store().setWorkflowTags("exact", [a, b]);
    store().setWorkflowTags("three", [a, b, c]);
    store().setWorkflowTags("one-new", [a]);
    store().setWorkflowTags("video", [a]);
    store().setModelTags("Models\\Juggernaut.safetensors ", "image", [a, b]);
  }

  it("a model with two tags matches workflows within those tags, more tags first, then the newer", () => {
    tagged();
    // The key is trimmed, "\" → "/" and lower-cased, so another spelling finds the same tags.
    expect(store().getMatchingWorkflows("models/juggernaut.safetensors", "image").map((w) => w.id)).toEqual(["exact", "one-new"]);
    expect(store().getMatchingWorkflows("other.safetensors", "image")).toEqual([]);
  });

  it("the name assignment wins over the type; a tagged model only takes its matching workflows", () => {
    tagged();
    const model = "Models\\Juggernaut.safetensors ";
    store().assignToModelType("sdxl", "one-new");
    expect(store().getWorkflowForModel(model, "sdxl")?.id).toBe("one-new");
    store().assignToModelName(model, "exact");
    expect(store().getWorkflowForModel(model, "sdxl")?.id).toBe("exact");
    store().assignToModelName(model, "untagged");
    expect(store().getWorkflowForModel(model, "sdxl")?.id).toBe("one-new");
    expect(store().getWorkflowForModel("plain.safetensors", "sdxl")?.id).toBe("one-new");
  });

  it.each(["wan", "wans2v", "wananimate", "wanvace"])("%s is a video type", (type) => {
    const t = store().createTag("t")!;
    store().installWorkflow(wf("v", "video", 1));
    store().installWorkflow(wf("i", "image", 2));
    store().setWorkflowTags("v", [t]);
    store().setWorkflowTags("i", [t]);
    store().setModelTags("m", "video", [t]);
    store().assignToModelType(type, "i");
    expect(store().getWorkflowForModel("m", type)).toBeUndefined();
    store().assignToModelType(type, "v");
    expect(store().getWorkflowForModel("m", type)?.id).toBe("v");
  });
});

describe("install, remove and overrides", () => {
  it("install puts the record first once; remove cascades to assignments, tags and overrides", () => {
    const t = store().createTag("t")!;
    store().installWorkflow(wf("a", "image", 1));
    store().installWorkflow(wf("b", "image", 2));
    store().installWorkflow({ ...wf("a", "image", 3), title: "again" });
    expect(store().installedWorkflows.map((w) => [w.id, w.installedAt])).toEqual([["a", 3], ["b", 2]]);
    store().assignToModelType("sdxl", "a");
    store().assignToModelName("m", "a");
    store().setWorkflowTags("a", [t]);
    store().setParamOverride("a", "5", "steps", 30);
    store().removeWorkflow("a");
    expect(store()).toMatchObject({ modelTypeAssignments: {}, modelNameAssignments: {}, workflowTags: {}, paramOverrides: {} });
    expect(store().installedWorkflows.map((w) => w.id)).toEqual(["b"]);
  });

  it("clearing the last override drops the node and workflow maps", () => {
    store().setParamOverride("w", "5", "steps", 30);
    store().setParamOverride("w", "5", "cfg", 4);
    store().setParamOverride("w", "5", "steps", undefined);
    expect(store().paramOverrides).toEqual({ w: { "5": { cfg: 4 } } });
    store().setParamOverride("w", "5", "cfg", undefined);
    expect(store().paramOverrides).toEqual({});
  });
});

describe("persisted form", () => {
  it("keeps the workflow data and the host, never the key", () => {
    store().installWorkflow(wf("a", "both", 1));
    store().setCivitaiHost(" https://civitai.example/ ");
    store().setManagerNoticeSeen();
    useWorkflowStore.setState({ civitaiApiKey: "secret-key-123" });
    const saved = envelope();
    expect(saved).toMatchObject({ installedWorkflows: [{ id: "a" }], civitaiHost: "civitai.example", managerNoticeSeen: true });
    expect(JSON.stringify(saved)).not.toContain("secret-key-123");
  });

  it.each([
    ["local", false, true],
    ["local", true, false],
    ["cloud", false, false],
  ])("manager notice in %s mode, seen %s → %s", (mode, seen, shown) => expect(shouldShowManagerNotice(mode, seen)).toBe(shown));
});
