// Frame times across a clip, the count limits, the last-frame file name, and
// a video that never answers within the limit.
import { afterEach, describe, expect, it, vi } from "vitest";
import { clampFrameCount, frameTimes, lastFrameName, loadVideo, readLastFrame } from "./video_frames";

describe("frames across a clip", () => {
  it("takes the middle of each equal part", () => {
    expect(frameTimes(8, 4)).toEqual([1, 3, 5, 7]);
    expect(frameTimes(10, 100)).toHaveLength(20);
  });

  it.each([
    [2, 4],
    [8.4, 8],
    [25, 20],
    [Number.NaN, 8],
  ])("a count of %s becomes %s", (given, count) => expect(clampFrameCount(given)).toBe(count));

  it.each([
    ["clip.webm", "clip_lastframe.png"],
    ["folder/ComfyUI_00001_.mp4", "ComfyUI_00001__lastframe.png"],
    ["noext", "noext_lastframe.png"],
  ])("the last frame of %s is kept as %s", (clip, name) => expect(lastFrameName(clip)).toBe(name));
});

describe("a video that does not answer", () => {
  afterEach(() => vi.useRealTimers());

  it("gives up loading after 15 s with its own sentence", async () => {
    vi.useFakeTimers();
    const loading = loadVideo("http://127.0.0.1:1/never.webm");
    const outcome = expect(loading).rejects.toThrow("Could not load the video: the video did not answer.");
    await vi.advanceTimersByTimeAsync(15_000);
    await outcome;
  });

  it("reports a clip whose metadata never comes", async () => {
    vi.useFakeTimers();
    const reading = readLastFrame("http://127.0.0.1:1/never.webm", "never.webm");
    const outcome = expect(reading).rejects.toThrow("Could not read the clip: could not read the video");
    await vi.advanceTimersByTimeAsync(15_000);
    await outcome;
  });
});
