import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { resetCreateStoreForTests, useCreateStore } from "../create_store";
import { addImagesToList, removeFromList } from "./batch_list";
import { intakeImage, UNDECODABLE_TEXT, uploadCloudInputs, type IntakeDeps } from "./image_intake";
import { cancelBatch, runBatchList } from "./run_list";

const store = () => useCreateStore.getState();
const png = (name: string, bytes = "x") => new File([bytes], name, { type: "image/png" });

// The page's decoder and ComfyUI's upload, answered in the test.
const uploads: string[] = [];
const intake: Partial<IntakeDeps> = {
  backend: "local",
  mac: false,
  decode: async () => ({ width: 640, height: 480 }),
  toPng: async () => new Blob(["png"], { type: "image/png" }),
  upload: async (file) => {
    uploads.push(file.name);
    return `uploaded/${file.name}`;
  },
  stage: async () => "/staged/in.png",
};

let nextUrl = 0;
beforeEach(() => {
  localStorage.clear();
  resetCreateStoreForTests();
  uploads.length = 0;
  // jsdom has no object URLs.
  URL.createObjectURL = vi.fn(() => `blob:t${nextUrl++}`);
  URL.revokeObjectURL = vi.fn();
  vi.stubGlobal("fetch", async () => new Response("x", { headers: { "content-type": "image/png" } }));
  store().setIntent("edit");
});
afterEach(() => {
  vi.unstubAllGlobals();
});

describe("image intake", () => {
  it("keeps PNG bytes with the decoded size and uploads them under their own name; the cloud lane uploads nothing", async () => {
    const local = await intakeImage(png("cat.png"), intake);
    expect(local).toMatchObject({ filename: "uploaded/cat.png", width: 640, height: 480, name: "cat.png" });
    const cloud = await intakeImage(png("cat.png"), { ...intake, backend: "cloud", decode: async () => null });
    expect(cloud).toMatchObject({ filename: "", width: 1024, height: 1024 });
    expect(uploads).toEqual(["cat.png"]);
  });

  it("redraws other types as .png, stages on a Mac, and names an undecodable picture", async () => {
    const bmp = new File(["bm"], "scan.old.bmp", { type: "image/bmp" });
    expect(await intakeImage(bmp, { ...intake, mac: true })).toMatchObject({ name: "scan.old.png", filename: "/staged/in.png" });
    await expect(intakeImage(bmp, { ...intake, toPng: async () => Promise.reject(new Error("no")) })).rejects.toThrow(UNDECODABLE_TEXT);
  });
});

describe("inputs made on the cloud lane", () => {
  it("are uploaded under their role names when the local lane connects; uploaded ones are left alone", async () => {
    const image = (name: string, filename = "") => ({ filename, url: `data:image/png;base64,AA${name}`, width: 8, height: 8, name });
    store().setSource(image("s"));
    store().setReferences([image("r1"), image("r2", "already.png"), image("r3")]);
    store().setMask(image("m"));
    await uploadCloudInputs(intake.upload!);
    expect(uploads).toEqual(["source.png", "reference-2.png", "reference-4.png", "mask.png"]);
    expect(store().source!.filename).toBe("uploaded/source.png");
    expect(store().references.map((r) => r.filename)).toEqual(["uploaded/reference-2.png", "already.png", "uploaded/reference-4.png"]);
    expect(store().mask!.filename).toBe("uploaded/mask.png");
  });
});

describe("the list", () => {
  it("60 files on an empty Edit source make a list of 50 with the first as the source", async () => {
    const files = Array.from({ length: 60 }, (_, i) => png(`img${i + 1}.png`));
    const message = await addImagesToList(files, intake);
    expect(message).toBe("You can edit up to 50 images at once. 50 were added, 10 were left out.");
    expect(store().batchSources).toHaveLength(50);
    expect(store().batchSources.at(-1)!.name).toBe("img50.png");
    expect(store().source).toMatchObject({ name: "img1.png", filename: "uploaded/img1.png" });
  });

  it("one file on an empty source becomes the source; a second joins it as a list, a repeat is skipped", async () => {
    await addImagesToList([png("a.png")], intake);
    expect(store().batchSources).toEqual([]);
    expect(store().source?.name).toBe("a.png");
    store().setMask({ filename: "mask.png", url: "data:m", width: 1, height: 1 });
    await addImagesToList([png("b.png"), png("b.png")], intake);
    expect(store().batchSources.map((s) => s.name)).toEqual(["a.png", "b.png"]);
    expect(store().mask).toBeNull();
  });

  it("removing the first loads the next as the source; below two the list goes", async () => {
    await addImagesToList([png("1.png"), png("2.png"), png("3.png")], intake);
    await removeFromList(0, intake);
    expect(store().batchSources.map((s) => s.name)).toEqual(["2.png", "3.png"]);
    expect(store().source?.name).toBe("2.png");
    await removeFromList(1, intake);
    expect(store().batchSources).toEqual([]);
    expect(store().source?.name).toBe("2.png");
  });

  it("a mode that needs no list takes a file as the new source", async () => {
    store().setIntent("image");
    expect(await addImagesToList([png("a.png"), png("b.png")], intake)).toBe("You can edit up to 50 images at once. 1 was added, 1 was left out.");
    expect(store().batchSources).toEqual([]);
  });
});

describe("running the list", () => {
  async function listOf(count: number) {
    await addImagesToList(Array.from({ length: count }, (_, i) => png(`p${i + 1}.png`)), intake);
  }

  it("runs each image as the source, stamps the results with its name, and clears the list when all are done", async () => {
    await listOf(3);
    const seen: string[] = [];
    const outcome = await runBatchList({
      intake,
      generate: async () => {
        seen.push(store().source!.name!);
        expect(store().batchRun?.statuses.filter((s) => s === "running")).toHaveLength(1);
        store().addToGallery({ id: `r${seen.length}`, type: "image", createdAt: seen.length });
      },
    });
    expect(seen).toEqual(["p1.png", "p2.png", "p3.png"]);
    expect(outcome.done).toBe(3);
    expect(store().gallery.map((g) => g.sourceName)).toEqual(["p3.png", "p2.png", "p1.png"]);
    expect(store().batchSources).toEqual([]);
    expect(store().batchRun).toBeNull();
    expect(store().error).toBeNull();
  });

  it("switching from Edit to Image during a list stops it with the changed summary", async () => {
    await listOf(4);
    await runBatchList({
      intake,
      generate: async () => {
        store().addToGallery({ id: `r${store().gallery.length}`, type: "image", createdAt: 1 });
        store().setIntent("image");
      },
    });
    expect(store().error).toBe(
      "1 of 4 images are done. Stopped because the tab or the mode changed. The other 3 were not started. What is left stays ready, hit Create to run it.",
    );
    expect(store().batchSources).toEqual([]);
  });

  it("a cancel keeps the unfinished images as the list, the first as the source", async () => {
    await listOf(5);
    let runs = 0;
    await runBatchList({
      intake,
      generate: async () => {
        runs++;
        store().addToGallery({ id: `r${runs}`, type: "image", createdAt: runs });
        if (runs === 2) cancelBatch();
      },
    });
    expect(store().batchSources.map((s) => s.name)).toEqual(["p3.png", "p4.png", "p5.png"]);
    expect(store().source?.name).toBe("p3.png");
    expect(store().error).toBe("2 of 5 images are done. Stopped. The other 3 were not started. What is left stays ready, hit Create to run it.");
  });

  it("a cloud stop is read once per step and ends the list with its reason", async () => {
    store().setBackend("cloud");
    await listOf(3);
    let stop: { stop: "credits"; error: string } | null = null;
    const cleared = vi.fn(() => (stop = null));
    await runBatchList({
      intake: { ...intake, backend: "cloud" },
      cloudStop: { read: () => stop, clear: cleared },
      generate: async () => {
        if (store().gallery.length === 0) store().addToGallery({ id: "r1", type: "image", createdAt: 1 });
        else stop = { stop: "credits", error: "Not enough credits" };
      },
    });
    expect(cleared).toHaveBeenCalledTimes(2);
    expect(store().batchSources.map((s) => s.name)).toEqual(["p2.png", "p3.png"]);
    expect(store().error).toBe(
      "1 of 3 images are done. There were not enough Velta-Cores to go on. The other 2 were not started and nothing was charged for them. What is left stays ready, hit Create to run it.",
    );
  });
});
