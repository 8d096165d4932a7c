import { describe, expect, it } from "vitest";
import { catchUpNeeds, classifyTap, isTap, loadNeeds, mayEarn, poke, pettingReaction, rubStep, shouldSave, type EarnGate } from "./pet_rules";

describe("needs", () => {
  it("age over a two-day absence without fun dropping below 0.05", () => {
    const now = Date.UTC(2025, 5, 3);
    const needs = loadNeeds(JSON.stringify({ hunger: 0.1, fun: 0.9, ts: now - 2 * 86_400_000 }), now);
    expect(needs).toEqual({ hunger: 1, fun: 0.05 });
    expect(catchUpNeeds({ hunger: 0.2, fun: 0.8 }, now - 100_000, now)).toEqual({ hunger: expect.closeTo(0.5, 6), fun: expect.closeTo(0.8 - 30 / 85, 6) });
  });

  it.each([null, "{", "[]", JSON.stringify({ hunger: "x", fun: 1 })])("start fresh from %s", (text) => {
    expect(loadNeeds(text, 0)).toEqual({ hunger: 0.25, fun: 0.8 });
  });
});

describe("rubbing", () => {
  it("counts back and forth about 1.8 times as much as one direction", () => {
    const rub = (steps: [number, number][]) => {
      const tracker = { lastDx: 0, lastDy: 0 };
      return steps.reduce((sum, [dx, dy]) => sum + rubStep(tracker, dx, dy, 100, true), 0);
    };
    const oneWay = rub(Array.from({ length: 20 }, () => [10, 0]));
    const backAndForth = rub(Array.from({ length: 20 }, (_, i) => [i % 2 ? -10 : 10, 0]));
    expect(backAndForth / oneWay).toBeCloseTo(1.76, 2); // the first step has nothing to reverse
  });

  it("weighs hovering at 0.55 and ignores reversals of 3 pixels or less", () => {
    expect(rubStep({ lastDx: 0, lastDy: 0 }, 25, 0, 100, false)).toBeCloseTo(0.55);
    expect(rubStep({ lastDx: 3, lastDy: 0 }, -3, 0, 100, true)).toBeCloseTo(0.12);
  });

  it.each([
    [1.4, 0.2, 5, 10, null],
    [9.5, 0.2, 5, 10, "tooMuch"],
    [3.5, 0.8, 5, 10, "snap"],
    [3.5, 0.8, 5, 3, "light"], // no new snap within 6 s
    [4.5, 0.2, 5, 10, "love"],
    [2, 0.2, 5, 10, "light"],
    [5, 0.2, 1, 10, null], // the last petting reaction is too recent
  ])("rub %f, temper %f → %s", (rub, temper, since, sinceSnap, expected) => {
    expect(pettingReaction(rub, temper, since, sinceSnap)).toBe(expected);
  });
});

describe("taps and pokes", () => {
  it.each([
    [0.37, "trick"],
    [0.39, "poke"],
  ])("a second tap after %f s → %s", (gap, expected) => {
    expect(classifyTap(10 + gap, 10)).toBe(expected);
    expect(classifyTap(10, null)).toBe("poke");
  });

  it("tells a tap from a press that moved or lasted", () => {
    expect(isTap({ heldFor: 0.2, moved: 5, travelled: 10 }, 100)).toBe(true);
    expect(isTap({ heldFor: 0.33, moved: 5, travelled: 10 }, 100)).toBe(false);
    expect(isTap({ heldFor: 0.2, moved: 13, travelled: 13 }, 100)).toBe(false);
    expect(isTap({ heldFor: 0.2, moved: 5, travelled: 31 }, 100)).toBe(false);
  });

  it("escalate to furious, then evil and hunting, and restart after 3.5 s", () => {
    const state = { count: 0, lastAt: -100 };
    const reactions = [0, 1, 2, 3, 4, 5].map((i) => poke(state, i));
    expect(reactions.map((reaction) => reaction.emotion)).toEqual(["surprised", "annoyed", "annoyed", "angry", "angry", "menace"]);
    expect(reactions.map((reaction) => reaction.hunts)).toEqual([false, false, false, false, false, true]);
    expect(poke(state, 9.6).emotion).toBe("surprised");
  });
});

describe("the earning gate", () => {
  const gate = (): EarnGate => ({ lastTrustedPress: 100, lastByKind: new Map() });

  it("asks once per kind in 15 s, counting light pets and love as one kind", () => {
    const g = gate();
    expect(mayEarn(g, "misc", 1, 101, false)).toBe(true);
    expect(mayEarn(g, "love", 4, 110, false)).toBe(false);
    expect(mayEarn(g, "trick", 10, 110, false)).toBe(true);
    expect(mayEarn(g, "love", 4, 116.5, false)).toBe(true);
  });

  it("asks nothing while away or without a real press in the last 120 s", () => {
    expect(mayEarn(gate(), "trick", 10, 101, true)).toBe(false);
    expect(mayEarn(gate(), "trick", 10, 221, false)).toBe(false);
    expect(mayEarn({ lastTrustedPress: null, lastByKind: new Map() }, "trick", 10, 1, false)).toBe(false);
  });
});

describe("saving", () => {
  const last = { eq: '{"head":"crown"}', hunger: 0.5, fun: 0.5, at: 0 };
  it.each([
    [null, '{"head":"crown"}', 0.5, 0.5, 1000, true],
    [last, '{"head":"crown"}', 0.55, 0.45, 60_000, false],
    [last, '{"head":"crown"}', 0.6, 0.5, 60_000, true],
    [last, '{"head":"crown"}', 0.5, 0.39, 60_000, true],
    [last, "{}", 0.5, 0.5, 60_000, true],
    [last, '{"head":"crown"}', 0.5, 0.5, 600_000, true],
  ])("after %j with %s %f %f at %i → %s", (previous, eq, hunger, fun, now, expected) => {
    expect(shouldSave(previous, eq, { hunger, fun }, now)).toBe(expected);
  });
});
