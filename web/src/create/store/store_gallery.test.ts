import { afterEach, beforeEach, describe, expect, it, onTestFinished, vi } from "vitest";
import { resetBridgeForTests } from "../../bridge/backend";
import { installFakeShell, type FakeShell } from "../../bridge/test_shell";
import { folderCounts, folderItems, resetCreateStoreForTests, useCreateStore, type GalleryItem } from "../create_store";

const store = () => useCreateStore.getState();
const item = (id: string, createdAt: number, more: Partial<GalleryItem> = {}): GalleryItem => ({ id, type: "image", createdAt, ...more });

// jsdom has no object URLs: the test stands in for the page's revoke.
function watchRevokes() {
  const had = URL.revokeObjectURL;
  const revoke = vi.fn();
  URL.revokeObjectURL = revoke;
  onTestFinished(() => {
    URL.revokeObjectURL = had;
  });
  return revoke;
}

let shell: FakeShell | undefined;
beforeEach(() => {
  localStorage.clear();
  resetCreateStoreForTests();
});
afterEach(() => {
  shell?.uninstall();
  shell = undefined;
  resetBridgeForTests();
  vi.restoreAllMocks();
});

describe("gallery", () => {
  it("mergeGallery keys by job id, else id, and takes only the fresh address, the missing prompt and the missing label", () => {
    store().addToGallery(item("a", 10, { jobId: "job-a", remoteUrl: "https://old/a", prompt: "", label: "Mine", seed: 5 }));
    store().addToGallery(item("b", 20, { prompt: "kept prompt" }));
    store().mergeGallery([
      item("other-id", 99, { jobId: "job-a", remoteUrl: "https://new/a", attestation: { sig: 1 }, prompt: "from cloud", label: "Cloud", seed: 9 }),
      item("b", 30, { prompt: "ignored", label: "B" }),
      item("c", 15, { jobId: "job-c" }),
    ]);
    expect(store().gallery.map((g) => g.id)).toEqual(["b", "c", "a"]);
    expect(store().gallery[2]).toMatchObject({ id: "a", createdAt: 10, remoteUrl: "https://new/a", attestation: { sig: 1 }, prompt: "from cloud", label: "Mine", seed: 5 });
    expect(store().gallery[0]).toMatchObject({ prompt: "kept prompt", label: "B", createdAt: 20 });
  });

  it("mergeGallery sorts newest first and keeps 200", () => {
    store().mergeGallery(Array.from({ length: 230 }, (_, i) => item(`m${i}`, i)));
    expect(store().gallery).toHaveLength(200);
    expect([store().gallery[0].id, store().gallery[199].id]).toEqual(["m229", "m30"]);
  });

  it("an add past the 200th drops the oldest and revokes its session address, unless something still shows it", () => {
    const revoke = watchRevokes();
    for (let i = 0; i < 200; i++) store().addToGallery(item(`g${i}`, i, { dataUrl: `blob:g${i}` }));
    store().setSource({ filename: "g1.png", url: "blob:g1", width: 1, height: 1 });
    store().addToGallery(item("new", 500));
    store().addToGallery(item("newer", 501));
    expect(store().gallery).toHaveLength(200);
    expect(revoke.mock.calls.map(([url]) => url)).toEqual(["blob:g0"]);
  });

  it("puts an item without a folder into the open folder", () => {
    const id = store().addGalleryFolder("Cats")!;
    store().setGalleryFolderOpen(id);
    store().addToGallery(item("a", 1));
    store().addToGallery(item("b", 2, { folderId: "elsewhere" }));
    expect(store().gallery.map((g) => g.folderId)).toEqual(["elsewhere", id]);
  });

  it("removeFromGallery takes the file to the trash only when nothing else shows it, and a failure becomes the error", async () => {
    shell = installFakeShell({ trash_comfy_output: () => Promise.reject("The file is in use.") });
    store().addToGallery(item("a", 1, { filename: "fox.png", subfolder: "" }));
    store().addToGallery(item("b", 2, { filename: "fox.png", subfolder: "" }));
    await store().removeFromGallery("b");
    expect(shell.calls).toEqual([]);
    expect(store().error).toBeNull();
    await store().removeFromGallery("a");
    expect(shell.calls.map((c) => c.cmd)).toEqual(["trash_comfy_output"]);
    expect(store().gallery).toEqual([]);
    expect(store().error).toBe("Removed from the gallery, but the file stayed in the ComfyUI output folder: The file is in use.");
  });

  it("ComfyUI coming back brings back items it could not show, with a new reload key", () => {
    store().addToGallery(item("off", 1, { filename: "a.png", unavailable: true, unavailableReason: "offline", reloadKey: 2 }));
    store().addToGallery(item("gone", 2, { filename: "b.png", unavailable: true, unavailableReason: "gone" }));
    store().addToGallery(item("cloud", 3, { jobId: "j", unavailable: true, unavailableReason: "offline" }));
    store().setComfyRunning(true);
    const by = Object.fromEntries(store().gallery.map((g) => [g.id, g]));
    expect(by.off).toMatchObject({ unavailable: false, reloadKey: 3 });
    expect(by.gone.unavailable).toBe(true);
    expect(by.cloud.unavailable).toBe(true);
    store().setComfyRunning(true);
    expect(store().gallery.find((g) => g.id === "off")?.reloadKey).toBe(3);
  });
});

describe("folders", () => {
  it("cleans names and refuses blanks; ids are f-, the time in base 36 and six base-36 characters", () => {
    expect(store().addGalleryFolder("   ")).toBeNull();
    const id = store().addGalleryFolder(`  ${"n".repeat(39)}   tail and more `)!;
    expect(id).toMatch(/^f-[0-9a-z]+-[0-9a-z]{6}$/);
    expect(store().galleryFolders).toEqual([{ id, name: `${"n".repeat(39)}` }]);
    const second = store().addGalleryFolder("x".repeat(60))!;
    expect(store().galleryFolders[1]).toEqual({ id: second, name: "x".repeat(40) });
    store().renameGalleryFolder(second, " \t ");
    expect(store().galleryFolders[1].name).toBe("x".repeat(40));
    store().renameGalleryFolder(second, "Dogs   and\ncats");
    expect(store().galleryFolders[1].name).toBe("Dogs and cats");
  });

  it("holds at most 50", () => {
    for (let i = 0; i < 50; i++) expect(store().addGalleryFolder(`F${i}`)).not.toBeNull();
    expect(store().addGalleryFolder("one more")).toBeNull();
  });

  it("moves items, counts them, and a removed folder lets its items go and closes", () => {
    const a = store().addGalleryFolder("A")!;
    store().addToGallery(item("1", 1));
    store().addToGallery(item("2", 2));
    store().addToGallery(item("3", 3));
    store().moveToGalleryFolder(["1", "2"], a);
    store().moveToGalleryFolder(["3"], "no-such-folder");
    expect(folderCounts(store().gallery)).toEqual({ [a]: 2 });
    expect(folderItems(store().gallery, a).map((g) => g.id)).toEqual(["2", "1"]);
    expect(folderItems(store().gallery, null)).toHaveLength(3);
    store().setGalleryFolderOpen("no-such-folder");
    expect(store().galleryFolderOpen).toBeNull();
    store().setGalleryFolderOpen(a);
    store().removeGalleryFolder(a);
    expect(store().galleryFolderOpen).toBeNull();
    expect(store().gallery.some((g) => "folderId" in g)).toBe(false);
  });
});

describe("prompt history and inputs", () => {
  it("keeps 50 prompts, newest first, without repeats", () => {
    for (let i = 0; i < 55; i++) store().addToPromptHistory(`p${i}`);
    store().addToPromptHistory("p10");
    store().addToPromptHistory("   ");
    expect(store().promptHistory).toHaveLength(50);
    expect(store().promptHistory.slice(0, 2)).toEqual(["p10", "p54"]);
    expect(store().promptHistory.filter((p) => p === "p10")).toHaveLength(1);
    store().removeFromPromptHistory("p10");
    expect(store().promptHistory[0]).toBe("p54");
  });

  it("training photos: a name already there is skipped; 30 on the cloud lane and 100 locally", () => {
    const photos = (from: number, n: number) => Array.from({ length: n }, (_, i) => ({ name: `p${from + i}.jpg`, url: `blob:p${from + i}` }));
    store().addTrainImages(photos(0, 2));
    const before = store();
    store().addTrainImages([{ name: "p0.jpg", url: "blob:other" }]);
    expect(store()).toBe(before);
    store().addTrainImages(photos(2, 150));
    expect(store().trainImages).toHaveLength(100);
    store().clearTrainImages();
    store().setBackend("cloud");
    store().addTrainImages(photos(0, 40));
    expect(store().trainImages).toHaveLength(30);
  });

  it("a dropped media input gives its session address back unless another input holds it", () => {
    const revoke = watchRevokes();
    store().addTrainImages([{ name: "a.jpg", url: "blob:a" }, { name: "b.jpg", url: "blob:b" }]);
    store().setAudioInput({ name: "v.wav", url: "blob:b" });
    store().removeTrainImage("a.jpg");
    store().removeTrainImage("b.jpg");
    expect(revoke.mock.calls.map(([url]) => url)).toEqual(["blob:a"]);
    store().setVoiceFromJob({ jobId: "j", label: "Cloud voice" });
    expect(store().audioInput).toBeNull();
    expect(revoke.mock.calls.map(([url]) => url)).toEqual(["blob:a", "blob:b"]);
  });

  it("a source sets its time; clearing it clears the batch, the mask and the references; references stop at 9", () => {
    const img = (n: number) => ({ filename: `${n}.png`, url: `u${n}`, width: 1, height: 1 });
    vi.spyOn(Date, "now").mockReturnValue(1234);
    store().setSource(img(0));
    expect(store().sourceSetAt).toBe(1234);
    for (let i = 0; i < 12; i++) store().addReference(img(i));
    expect(store().references).toHaveLength(9);
    store().setMask(img(99));
    store().setBatchSources([{ name: "b", url: "u" }]);
    store().setSource(null);
    expect(store()).toMatchObject({ source: null, sourceSetAt: 0, mask: null, references: [], batchSources: [] });
  });
});
