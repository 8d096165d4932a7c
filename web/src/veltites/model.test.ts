import { describe, expect, it } from "vitest";
import {
  cleanNote,
  colourFilter,
  customColourFilter,
  jobRowText,
  limitVeltite,
  newCloudId,
  newVeltite,
  scheduleOfKind,
  scheduleText,
  toggleTrait,
  veltiteSystemPrompt,
  type Job,
} from "./model";

describe("avatar colour", () => {
  it.each([
    ["a named colour", "teal", "hue-rotate(165deg)"],
    ["an unknown name falls back to red", "plaid", "none"],
    // L = 0.5, S = 0 → grey
    ["pure grey", "#808080", "grayscale(1) contrast(1.15) brightness(1.25)"],
    // S just under 0.12 is still grey: #8c7a7a has S ≈ 0.07 and L ≈ 0.51
    ["a greyish red", "#8c7a7a", "grayscale(1) contrast(1.15) brightness(1.27)"],
    // #00ff00: H 120, S 1, L 0.5
    ["pure green", "#00ff00", "hue-rotate(116deg) saturate(1.30) brightness(1.10)"],
    // #ff0000: H 0 → -4deg; #ffffff-ish lightness clamps brightness to 1.6
    ["pure red", "#ff0000", "hue-rotate(-4deg) saturate(1.30) brightness(1.10)"],
    ["a pale blue", "#e6f0ff", "hue-rotate(212deg) saturate(1.30) brightness(1.60)"],
  ])("%s", (_name, colour, filter) => {
    expect(colourFilter(colour)).toBe(filter);
  });

  it("refuses text that is not #rrggbb", () => {
    expect(customColourFilter("#fff")).toBeNull();
    expect(customColourFilter("red")).toBeNull();
  });
});

describe("schedule texts", () => {
  const job = (patch: Partial<Job>): Job => ({ id: "j", bot: "b", task: "t", sched: { kind: "none" }, web: false, agent: false, enabled: true, ...patch });

  it.each([
    [{ kind: "none" as const }, "Runs on request"],
    [{ kind: "once" as const }, "Once"],
    [{ kind: "hourly" as const, every: 6 }, "Every 6h"],
    [{ kind: "daily" as const, time: "07:30" }, "Daily, 07:30"],
    [{ kind: "weekdays" as const, time: "09:00" }, "Weekdays, 09:00"],
    [{ kind: "weekly" as const, time: "18:15", dow: 0 }, "Weekly, Sun 18:15"],
    [{ kind: "weekly" as const }, "Weekly, Mon 08:00"],
  ])("%o → %s", (sched, text) => {
    expect(scheduleText(sched)).toBe(text);
  });

  it("names the local date and time of a single run", () => {
    expect(scheduleText({ kind: "once", at: "2026-05-04T10:30" })).toMatch(/^Once, .*2026.*10:30|^Once, .*2026.*10.30/);
  });

  it("adds the job's flags", () => {
    expect(jobRowText(job({ sched: { kind: "daily", time: "08:00" }, web: true, agent: true, enabled: false }))).toBe(
      "Daily, 08:00 · checks the web · research mode · paused",
    );
  });

  it("starts a changed kind again from 08:00 and every 3 hours", () => {
    expect(scheduleOfKind("weekly")).toEqual({ kind: "weekly", time: "08:00", dow: 1 });
    expect(scheduleOfKind("hourly")).toEqual({ kind: "hourly", every: 3 });
  });
});

describe("limits", () => {
  it("cuts a note to 200 characters after collapsing white space, and drops an empty one", () => {
    expect(cleanNote("  exam \n\n on\tFriday ")).toBe("exam on Friday");
    expect(cleanNote("x".repeat(150) + "      " + "y".repeat(150))).toBe("x".repeat(150) + " " + "y".repeat(49));
    expect(cleanNote(" \n\t ")).toBeNull();
  });

  it("never picks a sixth trait", () => {
    const five = ["Funny", "Brief", "Detailed", "Encouraging", "Curious"];
    expect(toggleTrait(five, "Blunt")).toEqual(five);
    expect(toggleTrait(five, "Brief")).toEqual(["Funny", "Detailed", "Encouraging", "Curious"]);
  });

  it("keeps every field inside its limit when saving", () => {
    const bot = limitVeltite({
      ...newVeltite(),
      name: "  Penny  ",
      emoji: "🧾🧾🧾🧾🧾🧾🧾🧾🧾🧾",
      description: "d".repeat(300),
      instructions: "i".repeat(7000),
      starters: ["a".repeat(200), "", "b", "c", "d", "e"],
      notes: ["ok", "   "],
    });
    expect(bot.name).toBe("Penny");
    expect(Array.from(bot.emoji)).toHaveLength(8);
    expect(bot.description).toHaveLength(160);
    expect(bot.instructions).toHaveLength(6000);
    expect(bot.starters).toEqual(["a".repeat(120), "b", "c", "d"]);
    expect(bot.notes).toEqual(["ok"]);
  });

  it("makes ids of c, the time in base 36 and five characters", () => {
    const id = newCloudId(1_700_000_000_000, () => 0.5);
    expect(id).toBe(`c${(1_700_000_000_000).toString(36)}iiiii`);
    expect(newCloudId()).toMatch(/^c[0-9a-z]+[0-9a-z]{5}$/);
  });
});

describe("system prompt", () => {
  it("adds the six sentences in order", () => {
    const prompt = veltiteSystemPrompt("BASE.", {
      ...newVeltite(),
      name: "Penny",
      personality: "Grumpy",
      traits: ["Nerdy", "Loyal"],
      notes: Array.from({ length: 22 }, (_, i) => `n${i}`),
      description: "Keeps my receipts",
      instructions: "Always answer in euros.",
    });
    expect(prompt).toBe(
      'BASE. You are "Penny", a Veltite: a small, loyal helper made by Velto, the first and original of the Veltos, whom you call Master Velto. Mention him only now and then, and only when it feels natural.' +
        " Your personality is grumpy: grumpy on the surface but secretly caring. Let it show in how you talk, without ever getting in the way of being useful." +
        " Your traits and interests: Nerdy, Loyal. Let them colour how you talk, and bring up the interests naturally." +
        ` What you remember about this person (use it naturally, never recite it): ${Array.from({ length: 20 }, (_, i) => `n${i}`).join("; ")}.` +
        " Your job: Keeps my receipts." +
        " Your instructions from the person who made you: Always answer in euros.",
    );
  });

  it("leaves out what the Veltite does not have", () => {
    const prompt = veltiteSystemPrompt("BASE.", { ...newVeltite(), name: "Bo", personality: "Unknown" });
    expect(prompt).toBe(
      'BASE. You are "Bo", a Veltite: a small, loyal helper made by Velto, the first and original of the Veltos, whom you call Master Velto. Mention him only now and then, and only when it feels natural.',
    );
  });
});
