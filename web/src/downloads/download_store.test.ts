import { beforeEach, describe, expect, it } from "vitest";
import { bundleSummary, hasActiveTransfers, useDownloadStore, type DownloadEntry, type DownloadStatus } from "./download_store";
import { fileStatusText } from "./DownloadsMenu";

function entry(status: DownloadStatus, progress = 0, total = 100, error: string | null = null): DownloadEntry {
  return { filename: `f-${status}`, status, progress, total, speed: 0, error };
}

describe("the downloads dot", () => {
  it.each([
    ["nothing", {}, {}, [], false],
    ["a running pull", { a: {} }, {}, [], true],
    ["a paused pull", { a: { paused: true } }, {}, [], false],
    ["a finished pull", { a: { complete: true } }, {}, [], false],
    ["a failed pull", { a: { error: "Failed: gone" } }, {}, [], false],
    ["a download", {}, { f: entry("downloading") }, [], true],
    ["a connecting download", {}, { f: entry("connecting") }, [], true],
    ["a paused download", {}, { f: entry("paused") }, [], false],
    ["a finished download", {}, { f: entry("complete") }, [], false],
    ["an engine install", {}, {}, [{ status: "installing" }], true],
    ["a stopped engine install", {}, {}, [{ status: "error" }], false],
  ])("%s → %s", (_what, pulls, downloads, installs, dot) => {
    expect(hasActiveTransfers(pulls, downloads, installs)).toBe(dot);
  });
});

describe("bundle rows", () => {
  const of = (...statuses: DownloadStatus[]) => statuses.map((s) => entry(s));
  it.each([
    [of("complete", "complete", "complete", "complete", "complete"), "Complete (5 files)"],
    [of("complete"), "Complete (1 file)"],
    [of("cancelled", "cancelled"), "Cancelled, 2 not downloaded"],
    [of("complete", "cancelled", "complete", "cancelled", "complete"), "3 of 5 files downloaded, 2 cancelled"],
    [of("complete", "downloading"), null],
    [[entry("complete"), undefined], null],
  ])("%# reads %j", (entries, text) => {
    expect(bundleSummary(entries)).toBe(text);
  });
});

describe("file row texts", () => {
  it.each([
    [entry("downloading", 0), "Starting..."],
    [entry("downloading", 5 * 1024 ** 2, 10 * 1024 ** 2), "5.0 MB / 10.0 MB"],
    [entry("connecting"), "Connecting..."],
    [entry("paused"), "Paused"],
    [entry("complete"), "Done"],
    [entry("cancelled"), "Cancelled"],
    [entry("error", 0, 0, "The server answered 404."), "Unavailable"],
    [entry("error", 0, 0, "The connection was reset."), "Download failed, click to retry"],
  ])("%# → %s", (row, text) => {
    expect(fileStatusText(row)).toBe(text);
  });
});

describe("progress from the backend", () => {
  beforeEach(() => useDownloadStore.setState({ downloads: {}, downloadMeta: {}, bundleGroups: {} }));

  it("takes known states, keeps a cancelled file cancelled and ignores broken rows", () => {
    useDownloadStore.setState({ downloads: { "b.gguf": entry("cancelled") } });
    useDownloadStore.getState().applyProgress({
      "a.gguf": { status: "downloading", progress: 10, total: 20, speed: 5 },
      "b.gguf": { status: "downloading", progress: 1, total: 20 },
      "c.gguf": { status: "exploded" },
      "d.gguf": "nonsense",
    });
    const { downloads } = useDownloadStore.getState();
    expect(downloads["a.gguf"]).toMatchObject({ status: "downloading", progress: 10, total: 20, speed: 5 });
    expect(downloads["b.gguf"].status).toBe("cancelled");
    expect(downloads["c.gguf"]).toBeUndefined();
    expect(downloads["d.gguf"]).toBeUndefined();
    useDownloadStore.getState().stopPolling();
  });
});
