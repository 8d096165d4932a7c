import { describe, expect, it } from "vitest";
import {
  countNoun,
  formatBytes,
  formatContextSize,
  formatDownloadProgress,
  formatDuration,
  formatRelativeTime,
} from "./format";
import { errorText } from "../stores/json_guards";

describe("formatters", () => {
  it.each([
    [formatBytes(1536), "1.5 KB"],
    [formatBytes(0), "0 B"],
    [formatBytes(512), "512 B"],
    [formatBytes(5 * 1024 ** 3), "5.0 GB"],
    [formatDuration(42), "42s"],
    [formatDuration(150), "2 min"],
    [formatDuration(3 * 3600 + 125), "3 h 2 min"],
    [formatDownloadProgress(1, 0), ""],
    [formatDownloadProgress(1024, 2048), " (1.0 KB of 2.0 KB)"],
    [formatDownloadProgress(1024, 2048, 512), " (1.0 KB of 2.0 KB, 512 B/s, ~2s left)"],
    [formatRelativeTime(1_000_000 - 30_000, 1_000_000), "Just now"],
    [formatRelativeTime(0, 5 * 60_000), "5m ago"],
    [formatRelativeTime(0, 3 * 3600_000), "3h ago"],
    [formatRelativeTime(0, 2 * 86400_000), "2d ago"],
    [formatContextSize(0), "Auto"],
    [formatContextSize(8192), "8K"],
    [formatContextSize(1000), "1000"],
    [formatContextSize(1500), "1.5K"],
    [countNoun(1, "file"), "1 file"],
    [countNoun(1200, "entry", "entries"), "1,200 entries"],
    [errorText({ message: "m" }), "m"],
    [errorText({ code: 1 }), '{"code":1}'],
  ])("%s = %s", (actual, expected) => expect(actual).toBe(expected));
});
