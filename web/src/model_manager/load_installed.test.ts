// Reading what is installed: a folder that vanished or a failing source says
// so in one sentence with the way forward, and never hides the other sources.
import { act, createElement } from "react";
import { createRoot } from "react-dom/client";
import { beforeEach, describe, expect, it, vi } from "vitest";
import type { InstalledRead } from "./load_installed";

const engine = vi.hoisted(() => ({
  list: vi.fn(),
  scan: vi.fn(() => ({ defaultDir: "/data/models", customStatus: null as string | null })),
  dirs: vi.fn(() => [] as string[]),
}));

vi.mock("../engine/bundled_models", async (original) => ({
  ...(await original<typeof import("../engine/bundled_models")>()),
  listBundledModels: engine.list,
  lastModelFolderScan: engine.scan,
  customModelDirs: engine.dirs,
}));

const { engineSource, readInstalled, FOLDER_GONE_TEXT, FOLDER_DENIED_TEXT, ENGINE_LIST_FAILED } = await import("./load_installed");
const { keepUnchanged, prefetchInstalled, useInstalled } = await import("./use_installed");

beforeEach(() => {
  engine.list.mockReset();
  engine.scan.mockReturnValue({ defaultDir: "/data/models", customStatus: null });
  engine.dirs.mockReturnValue([]);
});

describe("the engine's folders", () => {
  it.each([
    ["unreachable", FOLDER_GONE_TEXT("/mnt/usb/models"), "pick-folder"],
    ["unusable", FOLDER_GONE_TEXT("/mnt/usb/models"), "pick-folder"],
    ["denied", FOLDER_DENIED_TEXT("/mnt/usb/models"), "pick-folder"],
  ])("a chosen folder that is %s keeps the engine's own models and says what to do", async (status, text, action) => {
    engine.list.mockResolvedValue([{ name: "a", path: "/data/models/a.gguf", size: 10 }]);
    engine.scan.mockReturnValue({ defaultDir: "/data/models", customStatus: status });
    engine.dirs.mockReturnValue(["/mnt/usb/models"]);
    const read = await engineSource();
    expect(read.entries.map((e) => e.fileName)).toEqual(["a.gguf"]);
    expect(read.problems).toEqual([{ categories: ["chat"], text, action }]);
  });

  it("a listing that fails names the error and offers another try", async () => {
    engine.list.mockRejectedValue(new Error("the models folder could not be listed."));
    const read = await engineSource();
    expect(read.entries).toEqual([]);
    expect(read.problems).toEqual([{ categories: ["chat"], text: ENGINE_LIST_FAILED("the models folder could not be listed"), action: "retry" }]);
    expect(read.problems[0].text).toBe(
      "The Velto Engine's model folders could not be read (the models folder could not be listed). Nothing was changed; press Refresh to try again.",
    );
  });
});

describe("reading every source", () => {
  it("a source that throws says so while the others still land", async () => {
    const landed: Record<string, InstalledRead> = {};
    const ok: InstalledRead = { entries: [], problems: [] };
    await readInstalled((key, read) => (landed[key] = read), {
      engine: async () => ok,
      comfy: async () => {
        throw new Error("ComfyUI answered nonsense");
      },
      voices: async () => ok,
    });
    expect(landed.engine).toBe(ok);
    expect(landed.voices).toBe(ok);
    expect(landed.comfy.problems).toEqual([{ categories: [], text: "ComfyUI answered nonsense", action: "retry" }]);
  });

  it("a new read keeps the entries that did not change, so their rows are not drawn again", async () => {
    engine.list.mockResolvedValue([
      { name: "a", path: "/m/a.gguf", size: 1 },
      { name: "b", path: "/m/b.gguf", size: 2 },
    ]);
    const before = await engineSource();
    engine.list.mockResolvedValue([
      { name: "a", path: "/m/a.gguf", size: 1 },
      { name: "b", path: "/m/b.gguf", size: 3 },
    ]);
    const after = keepUnchanged(before, await engineSource());
    expect(after.entries[0]).toBe(before.entries[0]);
    expect(after.entries[1]).not.toBe(before.entries[1]);
    expect(after.entries[1].sizeBytes).toBe(3);
  });
});

describe("reading ahead of the view", () => {
  function countingSources() {
    const calls = { engine: 0 };
    let release: () => void = () => {};
    const gate = new Promise<void>((resolve) => (release = resolve));
    const sources = {
      engine: async () => {
        calls.engine += 1;
        await gate;
        return { entries: [{ id: "engine:/m/a.gguf", category: "chat", label: "a", fileName: "a.gguf", sizeBytes: 1, location: "/m", folder: "/m", engine: "Velto Engine", kind: null, removal: { kind: "none", reason: "" } }], problems: [] } as InstalledRead;
      },
      comfy: async () => ({ entries: [], problems: [] }),
      voices: async () => ({ entries: [], problems: [] }),
    };
    return { calls, sources, release };
  }

  it("a view that opens while the read ahead runs shows its answer without reading again; a refresh reads anew", async () => {
    const { calls, sources, release } = countingSources();
    void prefetchInstalled(sources);
    // The pointer passing the button again reads nothing more.
    void prefetchInstalled(sources);
    expect(calls.engine).toBe(1);

    let seen: ReturnType<typeof useInstalled> | null = null;
    function Probe() {
      seen = useInstalled(sources);
      return null;
    }
    const host = document.createElement("div");
    const root = createRoot(host);
    await act(async () => root.render(createElement(Probe)));
    expect(calls.engine).toBe(1);
    expect(seen!.entries).toEqual([]);
    await act(async () => {
      release();
      await prefetchInstalled(sources);
    });
    expect(seen!.entries.map((entry) => entry.fileName)).toEqual(["a.gguf"]);
    expect(seen!.loading).toBe(false);

    await act(async () => seen!.refresh());
    expect(calls.engine).toBe(2);
    await act(async () => root.unmount());
  });
});
