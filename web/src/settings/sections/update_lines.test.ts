import { describe, expect, it } from "vitest";
import { isNewerVersion, NO_FEED_LINE, noUpdateLine } from "./update_lines";

describe("update texts", () => {
  it.each([
    ["3.0.12", "3.0.11", true],
    ["v3.1.0", "3.0.11", true],
    ["3.0.11", "3.0.11", false],
    ["3.0.9", "3.0.11", false],
    ["3.0.10", "3.0.9", true],
    [null, "3.0.11", false],
  ])("%s newer than %s: %s", (candidate, current, newer) => {
    expect(isNewerVersion(candidate, current)).toBe(newer);
  });

  const now = 1_000_000_000;
  it.each([
    { facts: { noBuildForPlatform: true, lastCheckFailed: true, lastChecked: now }, line: { text: "No update for this Mac yet." } },
    { facts: { noUpdateFeed: true, noBuildForPlatform: false, lastCheckFailed: true, lastChecked: now }, line: { text: NO_FEED_LINE } },
    {
      facts: { noBuildForPlatform: false, lastCheckFailed: true, lastChecked: now },
      line: { text: "Could not check for updates. Check your connection and try again." },
    },
    {
      facts: { noBuildForPlatform: false, lastCheckFailed: false, lastChecked: now - 20_000 },
      line: { text: "You are on the latest version.", checked: "Last checked just now" },
    },
    {
      facts: { noBuildForPlatform: false, lastCheckFailed: false, lastChecked: now - 60_000 },
      line: { text: "You are on the latest version.", checked: "Last checked 1 minute ago" },
    },
    {
      facts: { noBuildForPlatform: false, lastCheckFailed: false, lastChecked: now - 3 * 3_600_000 },
      line: { text: "You are on the latest version.", checked: "Last checked 3 hours ago" },
    },
    { facts: { noBuildForPlatform: false, lastCheckFailed: false, lastChecked: null }, line: { text: "Not checked yet." } },
  ])("$line.text $line.checked", ({ facts, line }) => {
    expect(noUpdateLine(facts, now)).toEqual(line);
  });
});
