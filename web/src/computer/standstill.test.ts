// The standstill watch's rules and the picture bookkeeping beside it.
import { afterEach, describe, expect, it, vi } from "vitest";
import { addShot, addWithheldShot, base64Size, cacheFrame, captionShot, MAX_SHOT_BYTES, resetFramesForTests, setShotAddressMaker, takeFrame, useShotsStore, WITHHELD_CAPTION } from "./frames";
import { clearOlderScreenFrames, lastFrameMarker, OUTDATED_SCREEN_TEXT, screenPictureFor, setScreenSightForTests } from "./frames_feedback";
import { compareLooks, newWatch, noteStep, stepSignature, type NotedStep } from "./standstill";

const cells = (digits: string) => `${digits}${"8".repeat(576 - digits.length)}:abc`;

describe("compareLooks", () => {
  it.each([
    ["equal", cells("1234"), cells("1234"), "none"],
    ["one missing", null, cells("1"), "unknown"],
    ["a digit off by 2", cells("1"), cells("3"), "screen"],
    ["five digits off by 1", cells("11111"), cells("22222"), "screen"],
    ["four digits off by 1", cells("1111"), cells("2222"), "detail"],
    ["only the hash differs", cells("1"), `${cells("1").split(":")[0]}:abd`, "detail"],
    ["cells of another length", cells("1"), "88:abc", "screen"],
  ])("%s", (_name, a, b, change) => expect(compareLooks(a, b)).toBe(change));
});

it("signatures round positions to multiples of 20 and keep the rest as given", () => {
  expect(stepSignature("click", { x: 509, y: 511 })).toBe("click x=500 y=520");
  expect(stepSignature("key", { keys: "ctrl+s", repeat: 2 })).toBe("key keys=ctrl+s");
});

describe("noteStep", () => {
  const click: NotedStep = { action: "click", fields: { x: 500, y: 500 }, error: null, look: cells("1") };
  const look: NotedStep = { action: "screenshot", fields: {}, error: null, look: cells("1") };

  it("three identical clicks that change nothing: the line on the third, a pause on the sixth", () => {
    const watch = newWatch("r", cells("1"));
    const verdicts = Array.from({ length: 6 }, () => noteStep(watch, click));
    expect(verdicts.slice(0, 2).map((v) => v.kind)).toEqual(["quiet", "quiet"]);
    expect(verdicts[2]).toMatchObject({ kind: "line" });
    expect(verdicts[2].kind === "line" && verdicts[2].line).toMatch(/^Standstill: the last 3 steps changed nothing on the screen\. Do not repeat them\./);
    expect(verdicts[5]).toEqual({ kind: "pause", sentence: "The last 6 steps changed nothing on the screen." });
    expect(watch.idle).toBe(0);
  });

  it("looks alone never start the count", () => {
    const watch = newWatch("r", cells("1"));
    for (let i = 0; i < 8; i += 1) expect(noteStep(watch, look)).toEqual({ kind: "quiet" });
    expect(watch.idle).toBe(0);
  });

  it("errors count and give the reason; a screen change resets", () => {
    const watch = newWatch("r", cells("1"));
    const failing = { ...click, error: "The window is gone.", look: null };
    noteStep(watch, failing);
    noteStep(watch, failing);
    const third = noteStep(watch, failing);
    expect(third.kind === "line" && third.line).toContain("steps changed nothing on the screen. Last reason: The window is gone. Do not repeat them.");
    noteStep(watch, { ...click, look: cells("9") });
    expect(watch).toMatchObject({ idle: 0, reason: null });
  });

  it("a detail change with a new signature resets, with a repeated one counts", () => {
    const watch = newWatch("r", cells("1"));
    noteStep(watch, click);
    expect(watch.idle).toBe(1);
    noteStep(watch, { ...click, fields: { x: 100, y: 100 }, look: cells("2") });
    expect(watch.idle).toBe(0);
    noteStep(watch, { ...click, look: cells("1") });
    expect(watch.idle).toBe(1);
  });

  it("a successful wait is not counted", () => {
    const watch = newWatch("r", cells("1"));
    for (let i = 0; i < 5; i += 1) noteStep(watch, { action: "wait", fields: { ms: 10 }, error: null, look: null });
    expect(watch.idle).toBe(0);
  });
});

describe("frames and shots", () => {
  afterEach(() => {
    resetFramesForTests();
    setScreenSightForTests(null);
  });

  it("a third frame drops the first; a result naming it gives no picture message", async () => {
    setScreenSightForTests(async () => true);
    cacheFrame(1, { data: "AAAA", mime: "image/jpeg" });
    cacheFrame(2, { data: "BBBB", mime: "image/jpeg" });
    cacheFrame(3, { data: "CCCC", mime: "image/jpeg" });
    expect(await screenPictureFor({ toolName: "computer_use", result: "Screenshot [screen frame 1]: …" }, "m")).toBeNull();
    const picture = await screenPictureFor({ toolName: "computer_use", result: "[screen frame 2] then [screen frame 3]" }, "m");
    expect(picture).toMatchObject({ role: "user", images: [{ data: "CCCC", mimeType: "image/jpeg" }] });
    expect(picture?.content).toMatch(/^This is screenshot 3 of the user's screen/);
    expect(takeFrame(3)).toBeNull();
    expect(takeFrame(2)).not.toBeNull();
  });

  it("a model that does not see gets no picture, and the frame marker reads the last one", async () => {
    setScreenSightForTests(async () => false);
    cacheFrame(5, { data: "AAAA", mime: "image/png" });
    expect(await screenPictureFor({ toolName: "computer_use", result: "[screen frame 5]" }, "m")).toBeNull();
    expect(lastFrameMarker("[screen frame 2] [screen frame 10]")).toBe(10);
  });

  it("older screenshot messages lose their pictures", () => {
    const cleared = clearOlderScreenFrames([
      { role: "user", content: "This is screenshot 2 of the user's screen, taken …", images: [{ data: "A", mimeType: "image/jpeg" }] },
      { role: "user", content: "A photo of my cat", images: [{ data: "B", mimeType: "image/jpeg" }] },
    ]);
    expect(cleared[0]).toEqual({ role: "user", content: OUTDATED_SCREEN_TEXT });
    expect(cleared[1].images).toHaveLength(1);
  });

  it("sizes from base64, the 24 newest shots, the byte budget and the withheld entry once", () => {
    const release = vi.fn();
    setShotAddressMaker({ make: (data) => `blob:${data.length}`, release });
    expect([base64Size("aGVsbG8="), base64Size("aGk="), base64Size("aGVsbG8gd29ybGQ="), base64Size("")]).toEqual([5, 2, 11, 0]);
    for (let i = 1; i <= 25; i += 1) addShot("c", i, "AAAA", "image/jpeg");
    const shots = useShotsStore.getState().shots;
    expect(shots).toHaveLength(24);
    expect(shots[0].frameId).toBe(2);
    expect(release).toHaveBeenCalledTimes(1);
    const big = "A".repeat(Math.ceil(((MAX_SHOT_BYTES + 1024 * 1024) * 4) / 3));
    addShot("c", 99, big, "image/jpeg");
    expect(useShotsStore.getState().shots.some((shot) => shot.frameId === 99)).toBe(false);
    addWithheldShot("d");
    addWithheldShot("d");
    expect(useShotsStore.getState().shots.filter((shot) => shot.caption === WITHHELD_CAPTION)).toHaveLength(1);
    captionShot(25, "Step 3: Click at 1, 2");
    expect(useShotsStore.getState().shots.find((shot) => shot.frameId === 25)?.caption).toBe("Step 3: Click at 1, 2");
  });
});
