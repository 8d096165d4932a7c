import { act } from "react";
import { createRoot, type Root } from "react-dom/client";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { setNodePackCatalogue } from "../../comfy/node_pack_catalogue";
import { useUiStore } from "../../stores/ui_store";
import { resetWorkflowStoreForTests, useWorkflowStore, type InstalledWorkflow } from "../workflow_store";
import definitionsJson from "./fixtures/definitions.json";
import bypassedLora from "./fixtures/bypassed_lora.json";
import txt2img from "./fixtures/api_txt2img.json";
import { clearNodeDefinitionCache, type NodeDefinitions } from "./node_definitions";
import { findSlots } from "./slots";
import { WorkflowSection } from "./WorkflowSection";
import { WorkflowParameters } from "./WorkflowParameters";
import { WorkflowsDialog } from "./WorkflowsDialog";
import { comfyModelRows } from "./ModelsTab";
import type { Workflow } from "../workflows";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

const definitions = definitionsJson as unknown as NodeDefinitions;
const reader = async (classes: readonly string[]) => Object.fromEntries(classes.filter((c) => c in definitions).map((c) => [c, definitions[c]]));

let host: HTMLDivElement;
let root: Root;
beforeEach(() => {
  resetWorkflowStoreForTests();
  clearNodeDefinitionCache();
  host = document.createElement("div");
  document.body.appendChild(host);
  root = createRoot(host);
});
afterEach(() => {
  act(() => root.unmount());
  host.remove();
  document.body.innerHTML = "";
  setNodePackCatalogue(null);
  vi.useRealTimers();
});

const render = async (node: React.ReactNode) => {
  await act(async () => root.render(node));
};
const text = () => document.body.textContent ?? "";
const button = (label: string) => {
  const found = [...document.querySelectorAll("button")].find((b) => b.textContent?.trim() === label || b.getAttribute("aria-label") === label);
  if (!found) throw new Error(`no button "${label}"`);
  return found;
};
const click = async (element: Element) => {
  await act(async () => (element as HTMLElement).click());
};
function type(element: HTMLInputElement | HTMLTextAreaElement | HTMLSelectElement, value: string) {
  const proto = element instanceof HTMLTextAreaElement ? HTMLTextAreaElement.prototype : element instanceof HTMLSelectElement ? HTMLSelectElement.prototype : HTMLInputElement.prototype;
  Object.getOwnPropertyDescriptor(proto, "value")!.set!.call(element, value);
  element.dispatchEvent(new Event(element instanceof HTMLSelectElement ? "change" : "input", { bubbles: true }));
}

function stored(name = "Castle", id = "wf-1"): InstalledWorkflow {
  const graph = txt2img as unknown as Workflow;
  const record: InstalledWorkflow = { id, name, mode: "image", source: "manual", installedAt: 1, workflow: graph, parameterMap: findSlots(graph) };
  useWorkflowStore.getState().installWorkflow(record);
  return record;
}

function pairWithTag(workflowId: string, model: string, tagName = "SDXL") {
  const store = useWorkflowStore.getState();
  const tag = store.createTag(tagName)!;
  store.setWorkflowTags(workflowId, [tag]);
  store.setModelTags(model, "image", [tag]);
}

describe("the Workflow selector", () => {
  it("says how to pair when nothing matches the model", async () => {
    stored();
    await render(<WorkflowSection model="sdxl.safetensors" modelType="sdxl" mode="image" />);
    expect(text()).toContain("No tagged workflows");
    expect(text()).toContain("Give this model and a workflow the same tag in the workflow manager, then it shows up here.");
  });

  it("offers the tagged workflows, assigns the pick to the model name and goes back to Auto", async () => {
    stored("Castle", "wf-1");
    stored("Portrait", "wf-2");
    pairWithTag("wf-1", "sdxl.safetensors");
    useWorkflowStore.getState().setWorkflowTags("wf-2", useWorkflowStore.getState().tags.map((t) => t.id));
    useWorkflowStore.getState().assignToModelType("sdxl", "wf-2");
    await render(<WorkflowSection model="sdxl.safetensors" modelType="sdxl" mode="image" />);
    const select = document.querySelector("select")!;
    expect([...select.options].map((o) => o.textContent)).toEqual(["Auto (Use the built-in workflow)", "Portrait · Image", "Castle · Image"]);
    await act(async () => type(select, ""));
    await act(async () => type(select, "wf-1"));
    let state = useWorkflowStore.getState();
    expect(state.modelNameAssignments).toEqual({ "sdxl.safetensors": "wf-1" });
    expect(state.modelTypeAssignments).toEqual({});
    expect(text()).toContain("SDXL");
    expect(text()).toContain("Workflow parameters");
    await act(async () => type(document.querySelector("select")!, ""));
    state = useWorkflowStore.getState();
    expect(state.modelNameAssignments).toEqual({});
    expect(text()).toContain("2 compatible workflows");
  });
});

describe("Workflow parameters", () => {
  it("groups the fields by node, searches, marks changes and resets", async () => {
    const record = stored();
    await render(<WorkflowParameters workflow={record} path="workflow" readDefinitions={reader} />);
    const sampler = document.querySelector('[data-kh-node="3"]')!;
    expect(sampler.querySelector("[aria-expanded]")!.getAttribute("aria-expanded")).toBe("false");
    await click(sampler.querySelector("button")!);
    expect(sampler.textContent).toContain("Set by Velto AI: Seed, Steps, CFG, Sampler, Scheduler");
    const denoise = sampler.querySelector('input[aria-label="denoise"]') as HTMLInputElement;
    await act(async () => type(denoise, "0.6"));
    expect(useWorkflowStore.getState().paramOverrides).toEqual({ "wf-1": { "3": { denoise: 0.6 } } });
    expect(sampler.textContent).toContain("1 changed");
    expect(sampler.querySelector('[title="Changed from the workflow file"]')).not.toBeNull();
    expect(button("Reset").title).toBe("Back to the values in the workflow file (1 changed)");

    await act(async () => type(denoise, "7"));
    expect(useWorkflowStore.getState().paramOverrides["wf-1"]["3"].denoise).toBe(0.6);
    await act(async () => type(denoise, "1"));
    expect(useWorkflowStore.getState().paramOverrides).toEqual({});
    expect(button("Reset").title).toBe("Nothing changed from the workflow file");

    const search = document.querySelector('input[aria-label="Search by name"]') as HTMLInputElement;
    await act(async () => type(search, "filename_prefix"));
    expect([...document.querySelectorAll("[data-kh-node]")].map((n) => n.getAttribute("data-kh-node"))).toEqual(["9"]);
    expect(document.querySelector('[data-kh-node="9"] [aria-expanded]')!.getAttribute("aria-expanded")).toBe("true");
    await act(async () => type(search, "Text encoder type"));
    expect(text()).toContain("No parameter matches this search.");
  });

  it("offers Auto for the VAE and keeps a pick equal to the file's value", async () => {
    const record = stored();
    await render(<WorkflowParameters workflow={record} path="workflow" readDefinitions={reader} />);
    await click(document.querySelector('[data-kh-node="10"] button')!);
    const vae = document.querySelector('select[aria-label="vae_name"]') as HTMLSelectElement;
    expect(vae.value).toBe("");
    expect(vae.options[0].textContent).toBe("Auto (Velto AI picks a match)");
    await act(async () => type(vae, "old_vae.safetensors"));
    expect(useWorkflowStore.getState().paramOverrides).toEqual({ "wf-1": { "10": { vae_name: "old_vae.safetensors" } } });
    await act(async () => type(vae, ""));
    expect(useWorkflowStore.getState().paramOverrides).toEqual({});
  });

  it("says so when ComfyUI does not answer, and still lets values be typed", async () => {
    const record = stored();
    await render(<WorkflowParameters workflow={record} path="workflow" readDefinitions={async () => null} />);
    expect(text()).toContain("ComfyUI is not answering, so the lists and limits of each setting are missing. Values can still be typed in.");
    await click(document.querySelector('[data-kh-node="10"] button')!);
    const vae = document.querySelector('input[aria-label="vae_name"]') as HTMLInputElement;
    expect(vae.placeholder).toBe("Auto (Velto AI picks a match)");
    await act(async () => type(vae, "typed_vae.safetensors"));
    expect(useWorkflowStore.getState().paramOverrides).toEqual({ "wf-1": { "10": { vae_name: "typed_vae.safetensors" } } });
  });
});

describe("the Models view", () => {
  it("lists ComfyUI's image and video models from the model list and the Create lists, once each, by kind then name", () => {
    const rows = comfyModelRows(
      [
        { name: "wan.safetensors", type: "video", providerName: "ComfyUI" },
        { name: "sdxl.safetensors", type: "image", providerName: "ComfyUI" },
        { name: "llama.gguf", type: "chat", providerName: "Ollama" },
      ],
      { image: [{ name: "sdxl.safetensors" }, { name: "anime.safetensors" }], video: [] },
    );
    expect(rows).toEqual([
      { name: "anime.safetensors", kind: "image" },
      { name: "sdxl.safetensors", kind: "image" },
      { name: "wan.safetensors", kind: "video" },
    ]);
  });
});

describe("the Workflows & tags dialog", () => {
  it("marks the notice seen on first opening and installs a pasted canvas workflow", async () => {
    await render(<WorkflowsDialog open onClose={() => {}} readDefinitions={reader} />);
    expect(useWorkflowStore.getState().managerNoticeSeen).toBe(true);
    expect([...document.querySelectorAll('[role="tab"]')].map((t) => t.textContent)).toEqual(["Workflows", "Models", "Tags", "How it works"]);
    await act(async () => type(document.querySelector('input[aria-label="Workflow name (optional)"]') as HTMLInputElement, "x"));
    await act(async () => type(document.querySelector("textarea")!, JSON.stringify(bypassedLora)));
    await click(button("Install pasted workflow"));
    expect(text()).toContain('Installed "x". Converted from the regular ComfyUI format (1 bypassed node passed through).');
    expect(document.querySelector('[data-kh-workflow] span')!.textContent).toBe("x");
  });

  it("shows the missing packs: known ones to install, unknown ones with the way to Settings", async () => {
    setNodePackCatalogue({ kj: { repo: "https://example.invalid/kj.git", name: "KJNodes", requiredNodes: ["FancyDecode"] } });
    const onClose = vi.fn();
    await render(<WorkflowsDialog open onClose={onClose} readDefinitions={reader} />);
    const value = structuredClone(bypassedLora) as { nodes: { id: number; type: string }[] };
    value.nodes.find((n) => n.id === 7)!.type = "FancyDecode";
    value.nodes.find((n) => n.id === 6)!.type = "OddLatent";
    await act(async () => type(document.querySelector("textarea")!, JSON.stringify(value)));
    await click(button("Install pasted workflow"));
    expect(text()).toContain("ComfyUI does not know these nodes: FancyDecode, OddLatent.");
    expect(text()).toContain("KJNodes for FancyDecode");
    expect(text()).toContain("A node pack is code written by its author.");
    expect(button("Install KJNodes")).toBeTruthy();
    expect(text()).toContain(
      "Velto AI does not know which pack brings this node: OddLatent. Find the pack that provides it (the workflow's source usually names it) and paste its Git link under Settings, ComfyUI node packs.",
    );
    await click(button("Open node packs"));
    expect(onClose).toHaveBeenCalled();
    expect(useUiStore.getState().settingsFocus).toEqual({ tab: "backends", section: "comfyui-nodes" });
    expect(useWorkflowStore.getState().installedWorkflows).toEqual([]);
  });

  it("removes a workflow only on a second click within 3 s, and creates, renames and removes tags", async () => {
    vi.useFakeTimers();
    stored();
    await render(<WorkflowsDialog open onClose={() => {}} readDefinitions={reader} />);
    const remove = () => button("Click again to remove this workflow");
    await click(remove());
    await act(async () => vi.advanceTimersByTime(3_001));
    await click(remove());
    expect(useWorkflowStore.getState().installedWorkflows).toHaveLength(1);
    await click(remove());
    expect(useWorkflowStore.getState().installedWorkflows).toHaveLength(0);

    await click(button("Tags"));
    const field = document.querySelector('input[aria-label="New tag, for example Wan 2.2"]') as HTMLInputElement;
    await act(async () => type(field, "Wan 2.2"));
    await act(async () => void field.dispatchEvent(new KeyboardEvent("keydown", { key: "Enter", bubbles: true })));
    expect(useWorkflowStore.getState().tags.map((t) => t.name)).toEqual(["Wan 2.2"]);
    await click(button("Rename Wan 2.2"));
    const rename = document.querySelector('input[aria-label="Rename Wan 2.2"]') as HTMLInputElement;
    await act(async () => type(rename, "Wan 2.1"));
    await act(async () => void rename.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape", bubbles: true })));
    expect(useWorkflowStore.getState().tags.map((t) => t.name)).toEqual(["Wan 2.2"]);
    await click(button("Click again to remove this tag"));
    await click(button("Click again to remove this tag"));
    expect(useWorkflowStore.getState().tags).toEqual([]);
  });

  it("lists the seven steps of How it works", async () => {
    await render(<WorkflowsDialog open onClose={() => {}} readDefinitions={reader} />);
    await click(button("How it works"));
    const steps = [...document.querySelectorAll("ol > li > div")].map((d) => d.textContent);
    expect(steps).toEqual(["Save from ComfyUI", "Install it", "Missing nodes", "Pair it with a model", "Use it", "Back to the built-in graph", "Remove a workflow or tag"]);
    expect([...document.querySelectorAll("ol strong")].map((s) => s.textContent)).toEqual(["Save", "Export", "Save (API Format)", "Advanced settings", "Auto"]);
  });
});
