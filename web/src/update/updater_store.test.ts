// The updater store against a scripted shell updater: when checks run, what a
// newer version does to the download state, progress, failures and "Later".
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { resetBridgeForTests } from "../bridge/backend";
import type { ShellUpdateOffer } from "../bridge/shell";
import { CHECK_INTERVAL_MS, CHECK_POLL_MS, FIRST_CHECK_DELAY_MS, UPDATER_KEY, notifierVisible, startUpdateChecks, useUpdaterStore } from "./updater_store";

interface FakeUpdater {
  offers: (ShellUpdateOffer | null | Error)[];
  checks: number;
  downloads: number;
  installs: number;
  progress: { phase: string; downloaded: number; total: number }[];
  downloadError: string | null;
  listeners: Set<(e: { event: string; payload: unknown }) => void>;
}

const initial = useUpdaterStore.getState();

function offer(version: string, notes = ""): ShellUpdateOffer {
  return { version, notes, date: "", page: "https://feed.test/releases/latest" };
}

function installFakeShell(): FakeUpdater {
  const fake: FakeUpdater = { offers: [], checks: 0, downloads: 0, installs: 0, progress: [], downloadError: null, listeners: new Set() };
  const shell = {
    label: "main",
    listen: async (event: string, handler: (e: { event: string; payload: unknown }) => void) => {
      const wrapped = (e: { event: string; payload: unknown }) => e.event === event && handler(e);
      fake.listeners.add(wrapped);
      return () => fake.listeners.delete(wrapped);
    },
    openUrl: vi.fn(async () => {}),
    updater: {
      check: async () => {
        fake.checks += 1;
        const next = fake.offers.length > 1 ? fake.offers.shift()! : fake.offers[0] ?? null;
        if (next instanceof Error) throw next.message;
        return next;
      },
      download: async () => {
        fake.downloads += 1;
        for (const payload of fake.progress) for (const l of fake.listeners) l({ event: "update-migration", payload });
        if (fake.downloadError) throw fake.downloadError;
        return { version: "3.0.12", bytes: 2048, staged: "/tmp/x" };
      },
      install: async () => {
        fake.installs += 1;
        return {};
      },
    },
  };
  (window as unknown as Record<string, unknown>).__VELTO_SHELL__ = shell;
  resetBridgeForTests();
  return fake;
}

let fake: FakeUpdater;

beforeEach(() => {
  useUpdaterStore.setState(initial, true);
  fake = installFakeShell();
});

afterEach(() => {
  delete (window as unknown as Record<string, unknown>).__VELTO_SHELL__;
  vi.useRealTimers();
});

describe("checkForUpdate", () => {
  it("skips a recent check unless forced, and never runs two at once", async () => {
    fake.offers = [null];
    const store = useUpdaterStore.getState();
    await Promise.all([store.checkForUpdate(), store.checkForUpdate()]);
    expect(fake.checks).toBe(1);
    await store.checkForUpdate();
    expect(fake.checks).toBe(1);
    await store.checkForUpdate(true);
    expect(fake.checks).toBe(2);
    useUpdaterStore.setState({ lastChecked: Date.now() - CHECK_INTERVAL_MS - 1 });
    await store.checkForUpdate();
    expect(fake.checks).toBe(3);
  });

  it("a newer version resets the download state and downloads it when auto-download is on", async () => {
    fake.offers = [offer("3.0.12", "Faster start.")];
    fake.progress = [
      { phase: "download", downloaded: 0, total: 0 },
      { phase: "download", downloaded: 1024, total: 2048 },
    ];
    useUpdaterStore.setState({ downloadStatus: "error", errorMessage: "old failure" });
    await useUpdaterStore.getState().checkForUpdate(true);
    await vi.waitFor(() => expect(useUpdaterStore.getState().downloadStatus).toBe("downloaded"));
    expect(useUpdaterStore.getState()).toMatchObject({
      updateAvailable: true,
      latestVersion: "3.0.12",
      releaseNotes: "Faster start.",
      errorMessage: null,
      downloadProgress: 100,
      downloadedBytes: 2048,
    });
    // The same version again starts no second download.
    await useUpdaterStore.getState().checkForUpdate(true);
    expect(fake.downloads).toBe(1);
  });

  it("without auto-download only offers; progress and failures reach the state", async () => {
    useUpdaterStore.getState().setAutoDownload(false);
    fake.offers = [offer("3.0.12")];
    await useUpdaterStore.getState().checkForUpdate(true);
    expect(fake.downloads).toBe(0);
    expect(useUpdaterStore.getState().downloadStatus).toBe("idle");

    let seen: number[] = [];
    const stop = useUpdaterStore.subscribe((s) => seen.push(s.downloadProgress));
    fake.progress = [{ phase: "download", downloaded: 512, total: 2048 }];
    fake.downloadError = "the signature does not match the downloaded file: bad";
    await useUpdaterStore.getState().downloadUpdate();
    stop();
    expect(seen).toContain(25);
    expect(useUpdaterStore.getState()).toMatchObject({ downloadStatus: "error", errorMessage: "the signature does not match the downloaded file: bad" });
    // Nothing staged: nothing to install.
    await useUpdaterStore.getState().installAndRestart();
    expect(fake.installs).toBe(0);
    seen = [];
  });

  it.each([
    { error: "this build has no update signing key", noBuild: false, noFeed: true },
    { error: "this build has no update server configured", noBuild: false, noFeed: true },
    { error: "the update manifest has no linux-x86_64-appimage download", noBuild: true, noFeed: false },
    { error: "Could not resolve host: updates.example", noBuild: false, noFeed: false },
  ])("a failed check ($error) is remembered", async ({ error, noBuild, noFeed }) => {
    fake.offers = [new Error(error)];
    await useUpdaterStore.getState().checkForUpdate(true);
    expect(useUpdaterStore.getState()).toMatchObject({ lastCheckFailed: true, noBuildForPlatform: noBuild, noUpdateFeed: noFeed, updateAvailable: false });
  });
});

describe("dismissing and the release page", () => {
  it("Later hides this version until a newer one is offered", async () => {
    useUpdaterStore.getState().setAutoDownload(false);
    fake.offers = [offer("3.0.12"), offer("3.0.12"), offer("3.0.13")];
    await useUpdaterStore.getState().checkForUpdate(true);
    expect(notifierVisible(useUpdaterStore.getState())).toBe(true);
    useUpdaterStore.getState().dismissUpdate();
    expect(notifierVisible(useUpdaterStore.getState())).toBe(false);
    await useUpdaterStore.getState().checkForUpdate(true);
    expect(notifierVisible(useUpdaterStore.getState())).toBe(false);
    await useUpdaterStore.getState().checkForUpdate(true);
    expect(notifierVisible(useUpdaterStore.getState())).toBe(true);
    useUpdaterStore.getState().dismissUpdate();
    useUpdaterStore.getState().clearDismiss();
    expect(notifierVisible(useUpdaterStore.getState())).toBe(true);
  });

  it("keeps only the auto-download choice and the dismissed version", async () => {
    useUpdaterStore.getState().setAutoDownload(false);
    fake.offers = [offer("3.0.12", "notes")];
    await useUpdaterStore.getState().checkForUpdate(true);
    useUpdaterStore.getState().dismissUpdate();
    expect(JSON.parse(localStorage.getItem(UPDATER_KEY)!).state).toEqual({ autoDownload: false, dismissed: "3.0.12" });
  });

  it("View Release opens the feed's release page through the shell", async () => {
    useUpdaterStore.getState().setAutoDownload(false);
    fake.offers = [offer("3.0.12")];
    await useUpdaterStore.getState().checkForUpdate(true);
    await useUpdaterStore.getState().openReleasePage();
    const shell = (window as unknown as { __VELTO_SHELL__: { openUrl: ReturnType<typeof vi.fn> } }).__VELTO_SHELL__;
    expect(shell.openUrl).toHaveBeenCalledWith("https://feed.test/releases/latest");
  });
});

describe("startUpdateChecks", () => {
  it("checks a few seconds after start, then at most once per interval", async () => {
    vi.useFakeTimers();
    fake.offers = [null];
    const stop = startUpdateChecks();
    await vi.advanceTimersByTimeAsync(FIRST_CHECK_DELAY_MS - 1);
    expect(fake.checks).toBe(0);
    await vi.advanceTimersByTimeAsync(1);
    expect(fake.checks).toBe(1);
    await vi.advanceTimersByTimeAsync(CHECK_INTERVAL_MS - CHECK_POLL_MS);
    expect(fake.checks).toBe(1);
    await vi.advanceTimersByTimeAsync(CHECK_POLL_MS * 2);
    expect(fake.checks).toBe(2);
    stop();
    await vi.advanceTimersByTimeAsync(CHECK_INTERVAL_MS * 2);
    expect(fake.checks).toBe(2);
  });
});
