import { describe, expect, it } from "vitest";
import {
  chatReplySeconds,
  compactPercent,
  compactThreshold,
  mediaTimeoutMinutes,
  shownMediaTimeout,
  thinkBudget,
  wholeAtLeastZero,
} from "./field_rules";

describe("what typed numbers store", () => {
  it.each([
    // Chat reply time-out: whole numbers above 0 after the common rule; only "Off" stores 0.
    { field: "chat reply", rule: chatReplySeconds, typed: "10", stored: 30 },
    { field: "chat reply", rule: chatReplySeconds, typed: "0", stored: 600 },
    { field: "chat reply", rule: chatReplySeconds, typed: "-5", stored: 600 },
    { field: "chat reply", rule: chatReplySeconds, typed: "", stored: 600 },
    { field: "chat reply", rule: chatReplySeconds, typed: "abc", stored: 600 },
    { field: "chat reply", rule: chatReplySeconds, typed: "45.5", stored: 600 },
    { field: "chat reply", rule: chatReplySeconds, typed: "120", stored: 120 },
    { field: "chat reply", rule: chatReplySeconds, typed: "999999", stored: 86400 },
    // Compact at: 0–95, below 30 means "fit the model".
    { field: "compact at", rule: compactThreshold, typed: "25", stored: 0 },
    { field: "compact at", rule: compactThreshold, typed: "30", stored: 0.3 },
    { field: "compact at", rule: compactThreshold, typed: "100", stored: 0.95 },
    { field: "compact at", rule: compactThreshold, typed: "-10", stored: 0 },
    { field: "compact at", rule: compactThreshold, typed: "x", stored: 0 },
    // Media time-outs: whole minutes within 1–480, unreadable → the default.
    { field: "image timeout", rule: (t: string) => mediaTimeoutMinutes(t, 20), typed: "1000", stored: 480 },
    { field: "image timeout", rule: (t: string) => mediaTimeoutMinutes(t, 20), typed: "", stored: 20 },
    { field: "image timeout", rule: (t: string) => mediaTimeoutMinutes(t, 20), typed: "0", stored: 1 },
    { field: "video timeout", rule: (t: string) => mediaTimeoutMinutes(t, 60), typed: "nope", stored: 60 },
    { field: "video timeout", rule: (t: string) => mediaTimeoutMinutes(t, 60), typed: "90.7", stored: 90 },
    // Max Tokens and the other whole-number fields.
    { field: "max tokens", rule: wholeAtLeastZero, typed: "-1", stored: 0 },
    { field: "max tokens", rule: wholeAtLeastZero, typed: "", stored: 0 },
    { field: "max tokens", rule: wholeAtLeastZero, typed: "2048.9", stored: 2048 },
    // Think budget: truncated and kept within 0–1,000,000.
    { field: "think budget", rule: thinkBudget, typed: "5000000", stored: 1_000_000 },
    { field: "think budget", rule: thinkBudget, typed: "-256", stored: 0 },
    { field: "think budget", rule: thinkBudget, typed: "1024.5", stored: 1024 },
    { field: "think budget", rule: thinkBudget, typed: "Infinity", stored: 0 },
  ])("$field: $typed → $stored", ({ rule, typed, stored }) => {
    expect(rule(typed)).toBe(stored);
  });

  it.each([
    [0.95, 95],
    [0.3, 30],
    [0, 0],
    ["0.5", 0],
  ])("Compact at shows %j as %d", (threshold, shown) => {
    expect(compactPercent(threshold)).toBe(shown);
  });

  it.each([
    [undefined, 20, 20],
    [null, 60, 60],
    [45, 20, 45],
  ])("a media time-out stored as %j shows %d", (stored, fallback, shown) => {
    expect(shownMediaTimeout(stored, fallback as number)).toBe(shown);
  });
});
