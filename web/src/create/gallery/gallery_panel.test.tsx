import { act } from "react";
import { createRoot, type Root } from "react-dom/client";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { resetCreateStoreForTests, useCreateStore, type GalleryItem } from "../create_store";
import { BatchListPanel } from "../inputs/BatchListPanel";
import { ReferenceStrip } from "../inputs/ReferenceStrip";
import { GalleryPanel } from "./GalleryPanel";
import { ResultView } from "./ResultView";
import { useShownStore } from "./shown_result";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

const store = () => useCreateStore.getState();
const item = (id: string, more: Partial<GalleryItem> = {}): GalleryItem => ({ id, type: "image", createdAt: 10, filename: `${id}.png`, ...more });

let host: HTMLDivElement;
let root: Root;
beforeEach(() => {
  localStorage.clear();
  resetCreateStoreForTests();
  useShownStore.setState({ selectedId: null, fullScreenId: null });
  host = document.createElement("div");
  document.body.appendChild(host);
  root = createRoot(host);
});
afterEach(() => {
  act(() => root.unmount());
  document.body.innerHTML = "";
  vi.restoreAllMocks();
});

const text = () => host.textContent ?? "";
const button = (label: string) => host.querySelector<HTMLButtonElement>(`button[aria-label="${label}"]`) ?? [...host.querySelectorAll("button")].find((b) => b.textContent === label)!;

describe("the gallery panel", () => {
  it("collapses to a rail with the count and opens again", () => {
    act(() => root.render(<GalleryPanel />));
    expect(text()).toContain("Nothing generated yet.");
    act(() => store().addToGallery(item("a")));
    act(() => button("Collapse gallery").click());
    expect(text()).toContain("Gallery 1");
    expect(button("Open the gallery")).toBeTruthy();
  });

  it("offers the folders when there are some, counts them, and says when a folder is empty", () => {
    act(() => {
      store().addToGallery(item("a"));
      store().addToGallery(item("b", { sourceName: "cat.jpg" }));
      const full = store().addGalleryFolder("Cats")!;
      store().addGalleryFolder("Empty");
      store().moveToGalleryFolder(["b"], full);
    });
    act(() => root.render(<GalleryPanel />));
    const options = [...host.querySelectorAll("option")].map((o) => o.textContent);
    expect(options).toEqual(["All (2)", "Cats (1)", "Empty (0)"]);
    expect(host.querySelector('[data-gallery-item="b"]')!.getAttribute("title")).toBe("From cat.jpg");
    act(() => store().setGalleryFolderOpen(store().galleryFolders[1]!.id));
    expect(text()).toContain("Nothing in this folder yet.");
    expect(text()).toContain("Gallery 0");
  });

  it("a new result is shown with its facts, and a gone file says so", () => {
    act(() => root.render(<ResultView />));
    act(() => store().addToGallery(item("r", { width: 832, height: 1216, seed: 7, model: "juggernaut_xl.safetensors", unavailable: true, unavailableReason: "gone" })));
    expect(text()).toContain("This file is no longer in the ComfyUI output folder.");
    expect(text()).toContain("832×1216 · seed 7 · juggernaut xl");
    expect(text()).toContain("Download needs the local engine");
  });
});

describe("the list strip", () => {
  it("lists the images with their remove buttons and what the run will do", () => {
    act(() => {
      store().setIntent("edit");
      store().setSource({ filename: "a.png", url: "data:a", width: 1, height: 1, name: "a.png" });
      store().setBatchSources(["a.png", "b.png", "c.png"].map((name) => ({ name, url: `data:${name}`, blob: null })));
    });
    act(() => root.render(<BatchListPanel />));
    expect(button("Remove b.png")).toBeTruthy();
    expect(text()).toContain("3 images. Each one gets the same run, one after the other.");
    act(() => store().setBatchRun({ index: 1, statuses: ["done", "running", "waiting"], names: ["a.png", "b.png", "c.png"], thumbs: ["data:a", "data:b", "data:c"] }));
    expect(text()).toContain("Image 2 of 3");
    expect(text()).toContain("1 done. Cancel stops the rest.");
  });
});

describe("the reference strip", () => {
  it("numbers the extra images from 2 and tells how to name them", () => {
    act(() => {
      store().setIntent("edit");
      store().setImageModel("qwen_image_2.1.safetensors", "qwenimage");
      store().setSource({ filename: "a.png", url: "data:a", width: 1024, height: 1024, name: "a.png" });
      store().setReferences([1, 2].map((n) => ({ filename: `r${n}.png`, url: `data:r${n}`, width: 8, height: 8, name: `r${n}.png` })));
    });
    act(() => root.render(<ReferenceStrip />));
    expect(button("Remove image 3")).toBeTruthy();
    expect(button("Add another image the edit can use")).toBeTruthy();
    expect(text()).toContain("Name them in the prompt as image 2, image 3.");
  });
});
