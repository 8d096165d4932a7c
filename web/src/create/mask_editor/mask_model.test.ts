import { describe, expect, it } from "vitest";
import { applyMask } from "./mask_apply";
import {
  MaskHistory,
  anyPainted,
  canvasSize,
  clampBrush,
  decodeAlpha,
  defaultBrush,
  encodeAlpha,
  fitScale,
  hintDismissed,
  invertAlpha,
  largestBrush,
  maskKeyAction,
  undoTitles,
  wheelScale,
} from "./mask_model";

describe("brush sizes and the view", () => {
  it("a 1000 × 800 source gives a 60 px default brush and a 400 px largest one", () => {
    expect(defaultBrush(1000, 800)).toBe(60);
    expect(largestBrush(1000, 800)).toBe(400);
    expect(clampBrush(60 + 8 * 50, 1000, 800)).toBe(400);
    expect(clampBrush(2, 1000, 800)).toBe(4);
  });

  it("rounds the canvas to whole pixels, at least one", () => {
    expect(canvasSize(511.6, 0.2)).toEqual({ width: 512, height: 1 });
  });

  it("fits with a 48-unit margin and never below 0.05", () => {
    expect(fitScale(1048, 548, 2000, 1000)).toBe(0.5);
    expect(fitScale(50, 50, 100000, 100000)).toBe(0.05);
  });

  it("zooms by 1.12 per wheel notch within 0.05..8", () => {
    expect(wheelScale(1, -100)).toBeCloseTo(1.12);
    expect(wheelScale(1, 100)).toBeCloseTo(1 / 1.12);
    expect(wheelScale(7.9, -1)).toBe(8);
    expect(wheelScale(0.051, 1)).toBe(0.05);
  });
});

describe("keys", () => {
  it.each([
    [{ key: "z", ctrlKey: true }, "undo"],
    [{ key: "z", metaKey: true }, "undo"],
    [{ key: "Z", ctrlKey: true, shiftKey: true }, "redo"],
    [{ key: "y", ctrlKey: true }, "redo"],
    [{ key: "y" }, "redo"],
    [{ key: "B" }, "brush"],
    [{ key: "e" }, "eraser"],
    [{ key: "I" }, "invert"],
    [{ key: "[" }, "smaller"],
    [{ key: "]" }, "larger"],
    [{ key: "Escape" }, "cancel"],
    [{ key: "b", ctrlKey: true }, null],
    [{ key: "x" }, null],
  ])("%o → %s", (event, action) => {
    expect(maskKeyAction(event)).toBe(action);
  });

  it("names the keys of this host in the undo titles", () => {
    expect(undoTitles(false)).toEqual({ undo: "Undo (Ctrl+Z)", redo: "Redo (Ctrl+Y)" });
    expect(undoTitles(true)).toEqual({ undo: "Undo (⌘Z)", redo: "Redo (⇧⌘Z)" });
  });
});

describe("history", () => {
  it("keeps 20 undo steps after 21 strokes, the oldest dropped first", () => {
    const history = new MaskHistory<number>();
    for (let state = 0; state < 21; state++) history.record(state);
    expect(history.undoCount).toBe(20);
    let current = 21;
    const seen: number[] = [];
    for (let previous = history.undo(current); previous !== null; previous = history.undo(current)) {
      seen.push(previous);
      current = previous;
    }
    expect(seen).toEqual(Array.from({ length: 20 }, (_, i) => 20 - i));
  });

  it("redoes what was undone, and a new change empties redo", () => {
    const history = new MaskHistory<string>();
    history.record("empty");
    expect(history.undo("stroke")).toBe("empty");
    expect(history.redo("empty")).toBe("stroke");
    expect(history.undo("stroke")).toBe("empty");
    history.record("empty");
    expect(history.redoCount).toBe(0);
    expect(history.redo("other")).toBeNull();
  });
});

describe("alpha snapshots", () => {
  function rgba(alphas: number[]): Uint8ClampedArray {
    const data = new Uint8ClampedArray(alphas.length * 4);
    alphas.forEach((a, i) => {
      data[i * 4] = 239;
      data[i * 4 + 3] = a;
    });
    return data;
  }

  it("codes runs longer than 255 and gives back the same alpha", () => {
    const alphas = [...Array(600).fill(0), 128, 255, 255, ...Array(300).fill(255), 7];
    const snap = encodeAlpha(rgba(alphas), 4, 3);
    expect(snap.runs.length).toBeLessThan(20);
    const back = new Uint8ClampedArray(alphas.length * 4);
    decodeAlpha(snap, back, 4, 3);
    expect(Array.from(back.filter((_, i) => i % 4 === 3))).toEqual(alphas);
  });

  it("keeps a large untouched mask in a few bytes", () => {
    const snap = encodeAlpha(new Uint8Array(4096 * 64));
    expect(snap.runs.length).toBe(2 * Math.ceil((4096 * 64) / 255));
  });

  it("inverts painted and unpainted pixels, edges included", () => {
    const data = rgba([0, 255, 64]);
    invertAlpha(data, 4, 3);
    expect([data[3], data[7], data[11]]).toEqual([255, 0, 191]);
    expect(anyPainted(rgba([0, 0, 0]), 4, 3)).toBe(false);
    expect(anyPainted(rgba([0, 1, 0]), 4, 3)).toBe(true);
  });
});

describe("the hint flag", () => {
  it.each([
    ["1", true],
    [null, false],
    ["true", false],
    ["{", false],
  ])("stored %s → dismissed %s", (value, dismissed) => {
    expect(hintDismissed({ getItem: () => value })).toBe(dismissed);
  });

  it("counts a storage that throws as not set", () => {
    expect(
      hintDismissed({
        getItem: () => {
          throw new Error("denied");
        },
      }),
    ).toBe(false);
  });
});

describe("applying the mask", () => {
  const png = new Blob([new Uint8Array([137, 80, 78, 71])], { type: "image/png" });
  function deps(empty: boolean, upload: (file: File) => Promise<string> = async () => "mask_01.png") {
    const stored: unknown[] = [];
    const uploads: File[] = [];
    return {
      stored,
      uploads,
      deps: {
        isEmpty: () => empty,
        makePng: async () => png,
        toDataUrl: async () => "data:image/png;base64,iVBORw==",
        upload: async (file: File) => {
          uploads.push(file);
          return upload(file);
        },
        setMask: (mask: unknown) => stored.push(mask),
      },
    };
  }

  it("stores null when nothing is painted, and uploads nothing", async () => {
    const run = deps(true);
    expect(await applyMask({ width: 10, height: 8 }, true, run.deps)).toBeNull();
    expect(run.stored).toEqual([null]);
    expect(run.uploads).toEqual([]);
  });

  it("uploads mask.png on the local lane and stores the record", async () => {
    const run = deps(false);
    await applyMask({ width: 10, height: 8 }, true, run.deps);
    expect(run.uploads.map((f) => [f.name, f.type])).toEqual([["mask.png", "image/png"]]);
    expect(run.stored).toEqual([{ filename: "mask_01.png", url: "data:image/png;base64,iVBORw==", width: 10, height: 8 }]);
  });

  it("keeps the file name empty where nothing is uploaded", async () => {
    const run = deps(false);
    await applyMask({ width: 10, height: 8 }, false, run.deps);
    expect(run.uploads).toEqual([]);
    expect(run.stored).toEqual([{ filename: "", url: "data:image/png;base64,iVBORw==", width: 10, height: 8 }]);
  });

  it("leaves the stored mask alone when the upload fails", async () => {
    const run = deps(false, async () => {
      throw new Error("Failed to upload image: HTTP 500");
    });
    await expect(applyMask({ width: 10, height: 8 }, true, run.deps)).rejects.toThrow("Failed to upload image: HTTP 500");
    expect(run.stored).toEqual([]);
  });
});
