import { describe, expect, it, vi } from "vitest";
import { acceptFiles, intakeMessage } from "./accept_files";
import { batchSummary } from "./batch_summary";
import { runBatch, type BatchOutcome, type StepAnswer } from "./batch_runner";
import { cloudPaceLimit, createPaceLimiter } from "./pace_limiter";

const file = (name: string, type = "image/png") => new File(["x"], name, { type });

describe("accepting files", () => {
  it("takes images and untyped image names, skips the rest, sorts numerically and cuts to the room", () => {
    const offered = [file("img10.png"), file("img2.png"), file("photo.HEIC", ""), file("notes.txt", "text/plain"), file("raw", "")];
    const result = acceptFiles(offered, 2);
    expect(result.accepted.map((f) => f.name)).toEqual(["img2.png", "img10.png"]);
    expect(result.over.map((f) => [f.name, f.type])).toEqual([["photo.HEIC", "image/heic"]]);
    expect(result.skipped.map((f) => f.name)).toEqual(["notes.txt", "raw"]);
  });

  it.each([
    ["60 on an empty list", 60, 0, 50, "You can edit up to 50 images at once. 50 were added, 10 were left out."],
    ["one over", 2, 0, 1, "You can edit up to 50 images at once. 1 was added, 1 was left out."],
    ["a full list", 3, 0, 0, "The list is full. You can edit up to 50 images at once."],
    ["only a text file", 0, 1, 5, "That file type is not supported. Use PNG, JPG or WebP."],
    ["images and one text file", 2, 1, 5, "1 file is not an image and was skipped."],
    ["images and two text files", 2, 2, 5, "2 files are not images and were skipped."],
    ["over and skipped", 3, 2, 0, "The list is full. You can edit up to 50 images at once. 2 files are not images and were skipped."],
    ["everything taken", 3, 0, 5, null],
  ])("%s", (_case, images, texts, room, message) => {
    const offered = [
      ...Array.from({ length: images }, (_, i) => file(`p${i}.jpg`, "image/jpeg")),
      ...Array.from({ length: texts }, (_, i) => file(`t${i}.txt`, "text/plain")),
    ];
    const result = acceptFiles(offered, room);
    expect(result.accepted).toHaveLength(Math.min(images, room));
    expect(intakeMessage(result)).toBe(message);
  });
});

/** A runner world: scripted answers per call, a fake clock for the waits. */
function world(answers: (index: number, attempt: number) => StepAnswer, opts: { cancelAt?: number; changeAt?: number } = {}) {
  const calls: number[] = [];
  const sleeps: number[] = [];
  const attempts = new Map<number, number>();
  let cancelled = false;
  let valid = true;
  return {
    calls,
    sleeps,
    cancel: () => (cancelled = true),
    run: (count: number) =>
      runBatch(
        Array.from({ length: count }, (_, i) => `img${i + 1}.png`),
        {
          runOne: async (index) => {
            calls.push(index);
            const attempt = attempts.get(index) ?? 0;
            attempts.set(index, attempt + 1);
            if (opts.cancelAt === index) cancelled = true;
            if (opts.changeAt === index) valid = false;
            return answers(index, attempt);
          },
          cancelled: () => cancelled,
          stillValid: () => valid,
          sleep: async (ms) => {
            sleeps.push(ms);
          },
        },
      ),
  };
}

describe("the list runner", () => {
  it("stops after three equal errors in a row and leaves the 7 not started as the list", async () => {
    const w = world(() => ({ made: 0, error: "ComfyUI ran out of memory" }));
    const outcome = await w.run(10);
    expect(outcome).toMatchObject({ stop: "repeated", stopDetail: "ComfyUI ran out of memory", done: 0, left: 7 });
    expect(outcome.pending).toEqual([3, 4, 5, 6, 7, 8, 9]);
    expect(w.calls).toEqual([0, 1, 2]);
    expect(batchSummary(outcome)).toBe(
      "0 of 10 images are done. 3 failed: img1.png, img2.png, img3.png. " +
        "The same error came back 3 times, so the other 7 were not started. Error: ComfyUI ran out of memory. " +
        "What is left stays ready, hit Create to run it.",
    );
  });

  it("restarts the streak on another error and does not stop on the last item", async () => {
    const errors = ["A", "A", "B", "B", "B"];
    const outcome = await world((index) => ({ made: 0, error: errors[index] })).run(5);
    expect(outcome.stop).toBeNull();
    expect(outcome.failed.map((f) => f.error)).toEqual(errors);
  });

  it("retries a throttled step after at least a second, twice at most, then stops with the reason", async () => {
    const w = world((index) => (index === 0 ? { made: 0, stop: "throttle", error: "Too many requests. Wait 1s", retryAfterMs: 500 } : { made: 1 }));
    const outcome = await w.run(3);
    expect(w.sleeps).toEqual([1000, 1000]);
    expect(w.calls).toEqual([0, 0, 0]);
    expect(outcome).toMatchObject({ stop: "throttle", left: 3, pending: [0, 1, 2] });
    expect(batchSummary(outcome)).toBe("0 of 3 images are done. Too many requests. Wait 1s. The other 3 were not started. What is left stays ready, hit Create to run it.");
  });

  it.each([
    [undefined, 5000],
    [120_000, 60_000],
    [2500, 2500],
  ])("waits for a throttle with retry-after %s as %i ms", async (retryAfterMs, wait) => {
    const w = world((_i, attempt) => (attempt === 0 ? { made: 0, stop: "throttle", retryAfterMs } : { made: 1 }));
    const outcome = await w.run(1);
    expect(w.sleeps).toEqual([wait]);
    expect(outcome.done).toBe(1);
  });

  it("a cancel during an item puts it back as waiting; the rest are not started", async () => {
    const w = world((index) => (index === 0 ? { made: 1 } : { made: 0 }), { cancelAt: 1 });
    const outcome = await w.run(4);
    expect(w.calls).toEqual([0, 1]);
    expect(outcome).toMatchObject({ stop: "cancelled", done: 1, left: 3, pending: [1, 2, 3], failed: [] });
    expect(batchSummary(outcome)).toBe("1 of 4 images are done. Stopped. The other 3 were not started. What is left stays ready, hit Create to run it.");
  });

  it("a changed tab or mode stops before the next item", async () => {
    const outcome = await world(() => ({ made: 1 }), { changeAt: 1 }).run(4);
    expect(outcome).toMatchObject({ stop: "changed", done: 2, left: 2, pending: [2, 3] });
    expect(batchSummary(outcome)).toBe(
      "2 of 4 images are done. Stopped because the tab or the mode changed. The other 2 were not started. What is left stays ready, hit Create to run it.",
    );
  });

  it("a made result with an error is done, with a note", async () => {
    const outcome = await world((index) => (index === 1 ? { made: 1, error: "One of two images was refused" } : { made: 1 })).run(2);
    expect(outcome.notes).toEqual([{ name: "img2.png", error: "One of two images was refused" }]);
    expect(batchSummary(outcome)).toBe("2 of 2 images are done. img2.png: One of two images was refused.");
  });
});

const outcome = (o: Partial<BatchOutcome>): BatchOutcome => ({
  total: 4,
  done: 0,
  failed: [],
  notes: [],
  pending: [],
  left: 0,
  stop: null,
  stopDetail: null,
  ...o,
});

describe("the summary", () => {
  it.each<[string, Partial<BatchOutcome>, string | null]>([
    ["a clean run", { done: 4 }, null],
    ["cancelled with nothing left", { done: 4, stop: "cancelled" }, "4 of 4 images are done. Stopped."],
    ["cancelled with one left", { done: 3, stop: "cancelled", left: 1, pending: [3] }, "3 of 4 images are done. Stopped. The last image was not started. What is left stays ready, hit Create to run it."],
    [
      "out of credits",
      { done: 1, stop: "credits", left: 3, pending: [1, 2, 3] },
      "1 of 4 images are done. There were not enough Velta-Cores to go on. The other 3 were not started and nothing was charged for them. What is left stays ready, hit Create to run it.",
    ],
    ["price without detail", { done: 3, stop: "price", left: 1, pending: [3] }, "3 of 4 images are done. The last image was not started. What is left stays ready, hit Create to run it."],
    ["auth with detail", { done: 3, stop: "auth", stopDetail: "Sign in again?", left: 1, pending: [3] }, "3 of 4 images are done. Sign in again? The last image was not started. What is left stays ready, hit Create to run it."],
    ["repeated without detail", { stop: "repeated", left: 1, pending: [3] }, "0 of 4 images are done. The same error came back 3 times, so the last image was not started. Error: unknown What is left stays ready, hit Create to run it."],
  ])("%s", (_case, o, text) => {
    expect(batchSummary(outcome(o))).toBe(text);
  });

  it("names the first five failures and counts the rest, with the first error", () => {
    const failed = Array.from({ length: 7 }, (_, i) => ({ name: `f${i}.png`, error: i ? "other" : "bad input" }));
    expect(batchSummary(outcome({ total: 7, failed }))).toBe("0 of 7 images are done. 7 failed: f0.png, f1.png, f2.png, f3.png, f4.png and 2 more. First error: bad input.");
    expect(batchSummary(outcome({ total: 1, failed: [failed[0]!] }))).toBe("0 of 1 images are done. 1 failed: f0.png. Error: bad input.");
  });
});

describe("the cloud pace", () => {
  it.each([
    [{ imagesPerRun: 1, extraPhotos: 0, studioEdit: false }, 24],
    [{ imagesPerRun: 4, extraPhotos: 0, studioEdit: false }, 6],
    [{ imagesPerRun: 1, extraPhotos: 3, studioEdit: false }, 12],
    [{ imagesPerRun: 1, extraPhotos: 0, studioEdit: true }, 10],
    [{ imagesPerRun: 30, extraPhotos: 60, studioEdit: true }, 1],
  ])("the limit for %o is %i a minute", (facts, limit) => {
    expect(cloudPaceLimit(facts)).toBe(limit);
  });

  it("lets the limit through, then waits until the oldest start is a minute old, and says so", async () => {
    vi.useFakeTimers({ now: 0 });
    try {
      const waiting: boolean[] = [];
      const limiter = createPaceLimiter({ limit: 2, now: Date.now, sleep: (ms) => new Promise((r) => setTimeout(r, ms)), onWaiting: (w) => waiting.push(w) });
      await limiter.wait();
      vi.advanceTimersByTime(10_000);
      await limiter.wait();
      let third = false;
      void limiter.wait().then(() => (third = true));
      await vi.advanceTimersByTimeAsync(49_999);
      expect(third).toBe(false);
      expect(waiting).toEqual([true]);
      await vi.advanceTimersByTimeAsync(1);
      expect(third).toBe(true);
      expect(waiting).toEqual([true, false]);
      // The second start (at 10 s) leaves the window at 70 s: a short wait is not announced.
      let fourth = false;
      await vi.advanceTimersByTimeAsync(9_800);
      void limiter.wait().then(() => (fourth = true));
      await vi.advanceTimersByTimeAsync(200);
      expect(fourth).toBe(true);
      expect(waiting).toEqual([true, false]);
    } finally {
      vi.useRealTimers();
    }
  });
});
