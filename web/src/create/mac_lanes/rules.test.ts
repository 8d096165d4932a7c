import { execFileSync } from "node:child_process";
import { describe, expect, it } from "vitest";
import { estimateText } from "./estimate";
import {
  boxBlurGrey,
  fitToSizeGrid,
  hiresPass,
  imageSeeds,
  imagesThatFit,
  lastProgressReading,
  maskBlurRadius,
  musicSeconds,
  talkingPrompt,
  videoFrames,
  videoProgress,
} from "./rules";

describe("seeds per image", () => {
  it("wraps a fixed seed past the largest", () => {
    expect(imageSeeds(2147483646, 4)).toEqual([2147483646, 0, 1, 2]);
  });

  it("draws a random base for a negative seed, so two random runs differ", () => {
    const first = imageSeeds(-1, 4);
    const second = imageSeeds(-1, 4);
    expect(first).not.toEqual(second);
    for (const seeds of [first, second]) {
      expect(seeds.slice(1).map((seed, i) => (seed - seeds[i]! + 2147483647) % 2147483647)).toEqual([1, 1, 1]);
      expect(seeds.every((seed) => seed >= 0 && seed < 2147483647)).toBe(true);
    }
    expect(imageSeeds(-1, 2, () => 0.9999999999)).toEqual([2147483646, 0]);
  });
});

describe("video frames", () => {
  it.each([
    { frames: 100, step: 8, memory: 32, sent: 97 },
    { frames: 200, step: 8, memory: 32, sent: 113 },
    { frames: 200, step: 8, memory: 64, sent: 193 },
    { frames: 300, step: 8, memory: 64, sent: 241 },
    { frames: 200, step: 4, memory: 64, sent: 117 },
    { frames: 3, step: 4, memory: 16, sent: 9 },
  ])("$frames frames at step $step on $memory GB give $sent", ({ frames, step, memory, sent }) => {
    expect(videoFrames(frames, step, memory)).toBe(sent);
  });

  it("keeps Motion Control at the smaller limit on a large Mac", () => {
    expect(videoFrames(200, 8, 64, true)).toBe(113);
  });
});

describe("edit images that fit in memory", () => {
  it.each([
    { name: "a 16 GB Mac with a large pack sends only the source", available: 4, pack: 20, memory: 16, n: 1 },
    { name: "a 64 GB Mac sends all four", available: 4, pack: 20, memory: 64, n: 4 },
    { name: "no memory figure allows all, up to 10", available: 12, pack: 20, memory: 0, n: 10 },
    { name: "a 24 GB Mac stops where the next image would not fit", available: 10, pack: 10, memory: 24, n: 2 },
  ])("$name", ({ available, pack, memory, n }) => {
    expect(imagesThatFit(available, 1024, pack, memory)).toBe(n);
  });
});

describe("sizes", () => {
  it.each([
    { name: "1.5× of 1024² becomes 1536²", w: 1024, h: 1024, scale: 1.5, size: { width: 1536, height: 1536 } },
    { name: "the longer side is kept at 2048", w: 1024, h: 768, scale: 4, size: { width: 2048, height: 1536 } },
    { name: "1024² stays square at 1056²", w: 768, h: 768, scale: 4 / 3, size: { width: 1056, height: 1056 } },
    { name: "no pass when nothing grows", w: 2048, h: 2048, scale: 1.5, size: null },
  ])("HiRes: $name", ({ w, h, scale, size }) => {
    const pass = hiresPass(w, h, { hiresScale: scale, hiresDenoise: 0.5, hiresSteps: 12 });
    if (size === null) expect(pass).toBeNull();
    else expect(pass).toMatchObject({ ...size, strength: 0.5, steps: 24 });
  });

  it.each([
    { name: "scales down to the pixel limit on the grid", size: { width: 1920, height: 1080 }, grid: { sizeGrid: 64, maxPixels: 768 * 512, width: 768, height: 512 }, fit: { width: 768, height: 448 } },
    { name: "never scales up", size: { width: 512, height: 320 }, grid: { sizeGrid: 32, width: 768, height: 512 }, fit: { width: 512, height: 320 } },
    { name: "keeps each side within its limits", size: { width: 2000, height: 100 }, grid: { sizeGrid: 32, minSide: 256, maxSide: 1024, width: 1024, height: 1024 }, fit: { width: 1024, height: 256 } },
  ])("size grid: $name", ({ size, grid, fit }) => {
    const fitted = fitToSizeGrid(size, grid);
    expect(fitted).toEqual(fit);
    expect(fitted.width * fitted.height).toBeLessThanOrEqual(grid.maxPixels ?? grid.width * grid.height);
  });
});

describe("the engine's progress lines", () => {
  // Real progress bars as the engine's Python side writes them.
  const tqdmLines = (steps: number, stopAt: number) =>
    execFileSync(
      "/usr/bin/python3",
      ["-c", `import sys, time\nfrom tqdm import tqdm\nbar = tqdm(total=${steps}, file=sys.stdout, mininterval=0, ascii=True)\nfor _ in range(${stopAt}):\n    time.sleep(0.01)\n    bar.update(1)\nsys.stdout.write("\\nloading the decoder\\n")`],
      { encoding: "utf8" },
    ).split("\n");

  it("reads the last bar among other lines", () => {
    const reading = lastProgressReading(tqdmLines(20, 9));
    expect(reading).toMatchObject({ step: 9, total: 20 });
    expect(reading!.remaining).not.toBeNull();
    expect(videoProgress(reading, 30)).toEqual({ value: 8 + Math.round((9 / 20) * 87), text: "Step 9/20, under a minute left" });
  });

  it.each([
    { name: "the last step writes the clip", logs: [" 100%|##########| 20/20 [01:00<00:00,  3.00s/it]"], value: 95, text: "Step 20/20, writing the clip" },
    { name: "minutes left from h:m:s", logs: [" 10%|#         | 2/20 [00:40<1:02:10, 20.0s/it]"], value: 17, text: "Step 2/20, about 62 min left" },
    { name: "an unknown time left", logs: ["  0%|          | 0/20 [00:00<?, ?it/s]"], value: 8, text: "Step 0/20" },
    { name: "no bar yet", logs: ["loading weights"], value: 5, text: "Generating the video... 37s" },
    { name: "a bar past its total is ignored", logs: ["21/20 [00:01<00:00]"], value: 5, text: "Generating the video... 37s" },
  ])("$name", ({ logs, value, text }) => {
    expect(videoProgress(lastProgressReading(logs), 37)).toEqual({ value, text });
  });
});

describe("music, prompts and the mask blur", () => {
  it.each([
    [3, 10],
    [500, 240],
    [61.6, 62],
    ["abc", 120],
  ])("music duration %s is sent as %s s", (duration, seconds) => {
    expect(musicSeconds(duration)).toBe(seconds);
  });

  it("quotes the words of a talking character", () => {
    expect(talkingPrompt('  Hello,\n  "friend"  ')).toBe(
      "A person talks directly to the camera and says: \"Hello, 'friend'\" Their lips move clearly with every word, natural expression, slight head movement, static camera.",
    );
    expect(talkingPrompt("")).toBe("A person talks directly to the camera. Their lips move clearly with every word, natural expression, slight head movement, static camera.");
  });

  it("blurs a small mask as three direct box passes would", () => {
    const width = 7;
    const height = 5;
    const mask = Array.from({ length: width * height }, (_, i) => (i % 3 === 0 || i === 17 ? 255 : 0));
    const radius = maskBlurRadius(6.9);
    expect(radius).toBe(2);
    let direct = mask.map(Number);
    const at = (values: number[], x: number, y: number) => values[Math.min(height - 1, Math.max(0, y)) * width + Math.min(width - 1, Math.max(0, x))]!;
    for (let pass = 0; pass < 3; pass++) {
      const across = direct.map((_, i) => {
        let sum = 0;
        for (let d = -radius; d <= radius; d++) sum += at(direct, (i % width) + d, Math.floor(i / width));
        return sum / (2 * radius + 1);
      });
      direct = across.map((_, i) => {
        let sum = 0;
        for (let d = -radius; d <= radius; d++) sum += at(across, i % width, Math.floor(i / width) + d);
        return sum / (2 * radius + 1);
      });
    }
    expect(Array.from(boxBlurGrey(mask, width, height, radius))).toEqual(direct.map((v) => Math.round(v)));
    expect(maskBlurRadius(0)).toBe(1);
  });
});

describe("the long-clip estimate", () => {
  const facts = { name: "LTX-2.3 Distilled", rate: 200, width: 768, height: 512, steps: 8 };
  it("names the clip, the model and the minutes from ten minutes on", () => {
    expect(estimateText(facts, 97.5 / 24, { width: 768, height: 512 }, 8)).toBe(
      "A clip of 4.1 seconds with LTX-2.3 Distilled takes about 14 minutes on an M5 Pro with 48 GB, and longer on a smaller Mac. The run shows its step and the time left, and a shorter clip is done sooner.",
    );
  });

  it("scales with size and steps, and says nothing under ten minutes", () => {
    expect(estimateText(facts, 2, { width: 768, height: 512 }, 8)).toBeNull();
    expect(estimateText(facts, 2, { width: 1536, height: 512 }, 8)).toMatch(/takes about 13 minutes/);
  });
});
