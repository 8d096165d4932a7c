import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { resetBridgeForTests } from "../../bridge/backend";
import { installFakeShell } from "../../bridge/test_shell";
import { resetCreateStoreForTests, useCreateStore, type GalleryItem } from "../create_store";
import { checkAvailability, isComfyPollRunning, markAvailable, resetAvailabilityForTests, type AvailabilityDeps } from "./availability";
import { CLOUD_COPY_GONE_TEXT, itemAsFile, LOCAL_OUTPUT_TEXT, NOT_ON_DISK_TEXT } from "./item_file";
import { mediaFailed } from "./media_fallback";
import { mediaUrl, mimeForName } from "./media_url";
import { resultFacts, unavailableText } from "./texts";

const store = () => useCreateStore.getState();
const item = (id: string, more: Partial<GalleryItem> = {}): GalleryItem => ({ id, type: "image", createdAt: 1, ...more });
const comfy = (id: string, more: Partial<GalleryItem> = {}) => item(id, { filename: `${id}.png`, subfolder: "", ...more });

beforeEach(() => {
  localStorage.clear();
  resetCreateStoreForTests();
  resetAvailabilityForTests();
  URL.createObjectURL = vi.fn(() => "blob:session");
  URL.revokeObjectURL = vi.fn();
});
afterEach(() => {
  resetAvailabilityForTests();
  vi.useRealTimers();
});

describe("media addresses", () => {
  it.each<[string, Partial<GalleryItem>, string]>([
    ["the cloud address first", { remoteUrl: "https://cloud/r.png", dataUrl: "data:x", filename: "a.png" }, "https://cloud/r.png"],
    ["then session data", { dataUrl: "data:image/png;base64,AA", filename: "a.png" }, "data:image/png;base64,AA"],
    ["then ComfyUI's view", { filename: "a b.png", subfolder: "sub", comfyType: "temp" }, "/comfyui/view?filename=a+b.png&subfolder=sub&type=temp"],
    ["with a reload key on a query", { filename: "a.png", reloadKey: 2 }, "/comfyui/view?filename=a.png&subfolder=&type=output&kh_retry=2"],
    ["with a reload key on a bare address", { remoteUrl: "https://cloud/r.png", reloadKey: 3 }, "https://cloud/r.png?kh_retry=3"],
    ["nothing at all", {}, ""],
  ])("%s", (_case, fields, url) => {
    expect(mediaUrl(item("i", fields))).toBe(url);
  });

  it.each([
    ["clip.MP4", "video/mp4"],
    ["clip.webm", "video/webm"],
    ["song.wav", "audio/wav"],
    ["a.gif", "image/gif"],
    ["a.webp", "image/webp"],
    ["a.JPG", "image/jpeg"],
    ["a.jpeg", "image/jpeg"],
    ["a.flac", "image/png"],
    ["noext", "image/png"],
  ])("%s is %s", (name, type) => expect(mimeForName(name)).toBe(type));
});

describe("facts and texts", () => {
  it.each<[string, Partial<GalleryItem>, string[]]>([
    ["an image", { width: 1024, height: 768, seed: 42, model: "sd_xl_base_1.0.safetensors" }, ["1024×768", "seed 42", "sd xl base 1.0"]],
    ["a tool result", { intent: "removebg", width: 512, height: 512, seed: 3, toolModel: "RMBG-2.0", model: "x" }, ["512×512", "RMBG-2.0"]],
    ["audio", { type: "audio", model: "ace_step.ckpt", seed: 1 }, ["ace step"]],
  ])("%s", (_case, fields, facts) => {
    expect(resultFacts(item("i", fields))).toEqual(facts);
  });

  it("says gone or offline, by host", () => {
    expect(unavailableText(item("i", { unavailableReason: "gone" }), false)).toBe("This file is no longer in the ComfyUI output folder.");
    expect(unavailableText(item("i", { unavailableReason: "offline" }), false)).toMatch(/^This render lives on the local engine/);
    expect(unavailableText(item("i", { unavailableReason: "gone" }), true)).toBe("This file is no longer on this Mac.");
  });
});

function deps(over: Partial<AvailabilityDeps> = {}): AvailabilityDeps & { up: { value: boolean } } {
  const up = { value: false };
  return {
    up,
    jobResultState: async () => ({ state: "retry" }),
    readMediaFile: async () => "AAAA",
    checkComfyConnection: async () => up.value,
    now: Date.now,
    ...over,
  };
}

describe("availability", () => {
  it("a file gone while ComfyUI runs is marked gone; with ComfyUI stopped it is offline until the 10 s poll finds it again", async () => {
    vi.useFakeTimers();
    const d = deps();
    store().setComfyRunning(true);
    store().addToGallery(comfy("a"));
    store().addToGallery(comfy("b"));
    d.up.value = true;
    await checkAvailability(store().gallery.find((g) => g.id === "b")!, d);
    expect(store().gallery.find((g) => g.id === "b")).toMatchObject({ unavailable: true, unavailableReason: "gone" });

    d.up.value = false;
    await checkAvailability(store().gallery.find((g) => g.id === "a")!, d);
    expect(store().gallery.find((g) => g.id === "a")).toMatchObject({ unavailable: true, unavailableReason: "offline" });
    expect(store().comfyRunning).toBe(false);
    expect(isComfyPollRunning()).toBe(true);

    await vi.advanceTimersByTimeAsync(10_000);
    expect(store().gallery.find((g) => g.id === "a")!.unavailable).toBe(true);
    d.up.value = true;
    await vi.advanceTimersByTimeAsync(10_000);
    const back = store().gallery.find((g) => g.id === "a")!;
    expect(back).toMatchObject({ unavailable: false, reloadKey: 1 });
    expect(mediaUrl(back)).toMatch(/kh_retry=1$/);
    // The gone file stays gone, and the poll has stopped.
    expect(store().gallery.find((g) => g.id === "b")!.unavailableReason).toBe("gone");
    expect(isComfyPollRunning()).toBe(false);
  });

  it("asks the cloud again for an item at most once per 50 minutes, unless the answer was undecided", async () => {
    vi.useFakeTimers({ now: 0 });
    const answers = [{ state: "retry" as const }, { state: "gone" as const }, { state: "ok" as const, url: "https://cloud/new.png" }];
    const asked = vi.fn(async () => answers.shift()!);
    const d = deps({ jobResultState: asked });
    store().addToGallery(item("c", { jobId: "job-1", remoteUrl: "https://cloud/old.png" }));
    const c = () => store().gallery[0]!;
    await checkAvailability(c(), d);
    await checkAvailability(c(), d);
    expect(c()).toMatchObject({ unavailable: true, unavailableReason: "gone" });
    await checkAvailability(c(), d);
    expect(asked).toHaveBeenCalledTimes(2);
    vi.setSystemTime(50 * 60_000);
    await checkAvailability(c(), d);
    expect(c()).toMatchObject({ unavailable: false, remoteUrl: "https://cloud/new.png" });
  });

  it("reads a Mac file once a session; a moved file is marked unavailable", async () => {
    const read = vi.fn(async () => Promise.reject(new Error("No such file")));
    store().addToGallery(item("m", { localPath: "/Users/a/out/m.png" }));
    await checkAvailability(store().gallery[0]!, deps({ readMediaFile: read }));
    await checkAvailability(store().gallery[0]!, deps({ readMediaFile: read }));
    expect(read).toHaveBeenCalledTimes(1);
    expect(store().gallery[0]).toMatchObject({ unavailable: true, unavailableReason: "gone" });
  });

  it("a load corrects the stored size and clears the mark", () => {
    store().addToGallery(comfy("a", { width: 1024, height: 1024, unavailable: true, unavailableReason: "offline" }));
    markAvailable(store().gallery[0]!, { width: 1024, height: 576 });
    expect(store().gallery[0]).toMatchObject({ unavailable: false, width: 1024, height: 576 });
  });

  it("in the shell a ComfyUI file that fails to load is read through the backend once and ComfyUI is marked as refusing direct loads", async () => {
    store().addToGallery(comfy("a"));
    const readBytes = vi.fn(async () => new Uint8Array([1, 2]));
    const d = { desktop: () => true, readBytes, availability: deps() };
    expect(await mediaFailed(store().gallery[0]!, 0, d)).toBe("blob:session");
    expect(store().comfyCorsBlocked).toBe(true);
    expect(await mediaFailed(store().gallery[0]!, 1, d)).toBeNull();
    expect(readBytes).toHaveBeenCalledTimes(1);
    expect(store().gallery[0]).toMatchObject({ unavailable: true, unavailableReason: "offline" });
  });
});

describe("item as file", () => {
  const failing = async () => Promise.reject(new Error("HTTP 404"));

  it.each<[string, Partial<GalleryItem>, string]>([
    ["a Mac file that moved", { localPath: "/Users/a/m.png" }, NOT_ON_DISK_TEXT],
    ["a cloud copy that expired", { jobId: "job-1", remoteUrl: "https://cloud/old.png" }, CLOUD_COPY_GONE_TEXT],
    ["a ComfyUI output with ComfyUI down", { filename: "x.png" }, LOCAL_OUTPUT_TEXT],
    ["a session address that fails", { dataUrl: "blob:gone" }, "HTTP 404"],
  ])("%s", async (_case, fields, text) => {
    store().addToGallery(item("i", fields));
    await expect(itemAsFile(store().gallery[0]!, { readMediaFile: failing, fetchBlob: failing, freshResultUrl: async () => null })).rejects.toThrow(text);
  });

  it("decodes a data address and refreshes an expired cloud address once", async () => {
    const blob = await itemAsFile(item("d", { dataUrl: "data:image/webp;base64,AAEC" }));
    expect([blob.type, blob.size]).toEqual(["image/webp", 3]);

    store().addToGallery(item("c", { jobId: "job-1", remoteUrl: "https://cloud/old.png" }));
    const fetchBlob = vi.fn(async (url: string) => (url.includes("new") ? new Blob(["ok"], { type: "image/png" }) : Promise.reject(new Error("HTTP 403"))));
    const got = await itemAsFile(store().gallery[0]!, { fetchBlob, freshResultUrl: async () => "https://cloud/new.png" });
    expect(got.size).toBe(2);
    expect(store().gallery[0]!.remoteUrl).toBe("https://cloud/new.png");
  });
});

describe("delete", () => {
  it("two items on one ComfyUI file: the first delete keeps the file, the last one trashes it", async () => {
    const shell = installFakeShell({ trash_comfy_output: () => null });
    try {
      store().addToGallery(comfy("a", { filename: "ComfyUI_00001_.png" }));
      store().addToGallery(comfy("b", { filename: "ComfyUI_00001_.png" }));
      await store().removeFromGallery("a");
      expect(shell.calls).toEqual([]);
      await store().removeFromGallery("b");
      expect(shell.calls).toEqual([{ cmd: "trash_comfy_output", args: { filename: "ComfyUI_00001_.png", subfolder: "" } }]);
      expect(store().gallery).toEqual([]);
    } finally {
      shell.uninstall();
      resetBridgeForTests();
    }
  });
});
