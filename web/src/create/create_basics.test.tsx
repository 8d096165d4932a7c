import { act } from "react";
import { createRoot, type Root } from "react-dom/client";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { resetCreateStoreForTests, useCreateStore } from "./create_store";
import { SchemaControl, schemaControlKind, type SchemaEntry } from "./SchemaControl";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

let host: HTMLDivElement;
let root: Root;
beforeEach(() => {
  host = document.createElement("div");
  document.body.append(host);
  root = createRoot(host);
});
afterEach(() => {
  act(() => root.unmount());
  host.remove();
});

function render(schema: SchemaEntry, value: unknown) {
  const changes: unknown[] = [];
  act(() => root.render(<SchemaControl name="motion_bucket_id" schema={schema} value={value} onChange={(v) => changes.push(v)} />));
  return changes;
}

// React reads the value through the element's own setter.
function type(element: HTMLInputElement | HTMLTextAreaElement | HTMLSelectElement, value: string, event: "input" | "change") {
  const proto = Object.getPrototypeOf(element) as object;
  Object.getOwnPropertyDescriptor(proto, "value")!.set!.call(element, value);
  act(() => void element.dispatchEvent(new Event(event, { bubbles: true })));
}

describe("SchemaControl", () => {
  it.each<[SchemaEntry, string]>([
    [{ type: "string", enum: ["720p", "1080p"] }, "select"],
    [{ type: "integer", minimum: 1, maximum: 10 }, "slider"],
    [{ type: "integer", minimum: 1, maximum: 10, "x-ui-component": "number" }, "number"],
    [{ type: "number" }, "number"],
    [{ type: ["boolean", "null"] }, "checkbox"],
    [{ type: "string", "x-rows": 6 }, "textarea"],
    [{ type: "string" }, "text"],
  ])("%o is a %s", (schema, kind) => expect(schemaControlKind(schema)).toBe(kind));

  it("a select hands back the enum's own value, of its own type", () => {
    const changes = render({ type: "integer", enum: [5, 10], title: "Duration" }, 5);
    expect(host.querySelector("label")!.textContent).toBe("Duration");
    type(host.querySelector("select")!, "1", "change");
    expect(changes).toEqual([10]);
  });

  it("numbers: integers are rounded and an emptied field hands back nothing", () => {
    const changes = render({ type: "integer", minimum: 0, maximum: 255, "x-ui-component": "number" }, 127);
    expect(host.querySelector("label")!.textContent).toBe("Motion bucket id");
    const input = host.querySelector("input")!;
    expect([input.min, input.max, input.step]).toEqual(["0", "255", "1"]);
    type(input, "12.6", "input");
    type(input, "", "input");
    expect(changes).toEqual([13, undefined]);
  });

  it("a textarea takes its rows from x-rows and shows the default until a value is set", () => {
    render({ type: "string", "x-rows": 6, default: "la la" }, undefined);
    const area = host.querySelector("textarea")!;
    expect([area.rows, area.value]).toEqual([6, "la la"]);
  });
});

describe("the Create store", () => {
  beforeEach(() => {
    localStorage.clear();
    resetCreateStoreForTests();
  });

  it("keeps the gallery newest first, without repeats, at most 200, and stores no session fields", () => {
    const add = useCreateStore.getState().addToGallery;
    for (let i = 0; i < 205; i++) add({ id: `r${i}`, type: "image", createdAt: i, dataUrl: "blob:x", reloadKey: 1 });
    add({ id: "r204", type: "image", createdAt: 999 });
    const gallery = useCreateStore.getState().gallery;
    expect(gallery).toHaveLength(200);
    expect(gallery.slice(0, 2).map((g) => [g.id, g.createdAt])).toEqual([["r204", 999], ["r203", 203]]);
    const stored = JSON.parse(localStorage.getItem("create-store")!);
    expect(stored.version).toBe(2);
    expect(JSON.stringify(stored.state.gallery)).not.toMatch(/dataUrl|reloadKey/);
  });

  it("run state: progress is clamped, starting a run clears the error, the fix-up dialog opens and closes", () => {
    const s = useCreateStore.getState();
    s.setError("Download failed: gone");
    s.setIsGenerating(true);
    s.setProgress(140, "Sampling");
    expect(useCreateStore.getState()).toMatchObject({ error: null, isGenerating: true, progress: 100, progressText: "Sampling" });
    s.setFixupPrompt({ title: "t", detail: "d", confirm: "Fix", resolve: () => {} });
    expect(useCreateStore.getState().fixupPrompt?.confirm).toBe("Fix");
    s.setFixupPrompt(null);
    expect(useCreateStore.getState().fixupPrompt).toBeNull();
  });
});
