import { act } from "react";
import { createRoot, type Root } from "react-dom/client";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { SyncResult } from "../../memory/sync";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

// The run itself is tested against the stand-ins; here it is a controllable promise.
const runs: Array<{ signal?: AbortSignal; resolve: (result: SyncResult) => void; reject: (error: unknown) => void }> = [];
vi.mock("../../memory/sync/run", () => ({
  runMemorySync: vi.fn(
    (_owner: string, _sensitive: boolean, _choice: unknown, signal?: AbortSignal) =>
      new Promise<SyncResult>((resolve, reject) => {
        runs.push({ signal, resolve, reject });
      }),
  ),
  isMemorySyncRunning: () => runs.length > 0,
}));

let host: HTMLDivElement;
let root: Root;
beforeEach(() => {
  runs.length = 0;
  host = document.createElement("div");
  document.body.appendChild(host);
  root = createRoot(host);
});
afterEach(() => {
  act(() => root.unmount());
  host.remove();
});

async function accountCollection() {
  const { useMemoryStore, whenMemoryHydrated } = await import("../../memory/memory_store");
  await whenMemoryHydrated();
  useMemoryStore.setState({
    activeMemoryOwner: "ada",
    entries: [{ id: "m1", type: "user", title: "Coffee", description: "", content: "Black", tags: [], source: "manual", createdAt: 1, updatedAt: 1 }],
  });
  const { MemoryCloudSync } = await import("./memory_cloud");
  act(() => root.render(<MemoryCloudSync />));
  return useMemoryStore;
}

const button = (name: string) => [...host.querySelectorAll("button")].find((candidate) => candidate.textContent === name);
const box = (label: string) => [...host.querySelectorAll("label")].find((candidate) => candidate.textContent?.includes(label))!.querySelector("input")!;

async function startSync() {
  await act(async () => box("Allow cloud storage for this account collection").click());
  await act(async () => button("Sync account memories")!.click());
  await vi.waitFor(() => expect(runs).toHaveLength(1));
}

describe("the cloud block of the Memory section", () => {
  it("shows nothing for the local collection", async () => {
    const { useMemoryStore } = await import("../../memory/memory_store");
    useMemoryStore.setState({ activeMemoryOwner: null });
    const { MemoryCloudSync } = await import("./memory_cloud");
    act(() => root.render(<MemoryCloudSync />));
    expect(host.textContent).toBe("");
  });

  it("lists conflicts, explains one without a review, and drops them when an entry changes", async () => {
    const store = await accountCollection();
    expect(button("Sync account memories")!.disabled).toBe(true);
    await startSync();
    expect(host.textContent).toContain("Synchronizing memories...");
    expect(box("Also allow cloud storage of sensitive memories").disabled).toBe(true);
    await act(async () =>
      runs[0].resolve({ downloaded: 0, uploaded: 0, removed: 0, omittedSensitive: 0, conflicts: [{ id: "m1", reason: "missing-remote", review: null }] }),
    );
    const group = host.querySelector('[aria-label="Memory conflict 1"]')!;
    expect(group.textContent).toContain("Conflicting memory: Coffee");
    expect(group.textContent).toContain("The cloud record is missing or has an inconsistent deletion history.");
    expect(button("Keep local version")).toBeUndefined();

    await act(async () => store.setState({ entries: [] }));
    expect(host.querySelector('[aria-label="Memory conflict 1"]')).toBeNull();
  });

  it("aborts a running sync when the section goes away", async () => {
    await accountCollection();
    await startSync();
    expect(button("Cancel synchronization")).toBeDefined();
    act(() => root.unmount());
    expect(runs[0].signal?.aborted).toBe(true);
    root = createRoot(host);
  });

  it("cancels on request and shows the failure as it is", async () => {
    await accountCollection();
    await startSync();
    act(() => button("Cancel synchronization")!.click());
    expect(runs[0].signal?.aborted).toBe(true);
    const { MemorySyncError, SYNC_TEXTS } = await import("../../memory/sync");
    await act(async () => runs[0].reject(new MemorySyncError("cancelled", SYNC_TEXTS.cancelled)));
    expect(host.querySelector('[role="alert"]')?.textContent).toBe("Memory synchronization cancelled. Some changes may already be saved.");
    expect(button("Cancel synchronization")).toBeUndefined();
  });
});
