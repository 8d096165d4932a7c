// Memory synchronisation against the cloud and hosted-database stand-ins over
// loopback HTTP; "the other device" is a second client writing to the same
// cloud account directly.
import { mkdtempSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { afterAll, afterEach, beforeAll, describe, expect, it, vi } from "vitest";
import { makerHosts } from "../../testing/maker_hosts";
import { startStandin, type Standin } from "../../testing/standin";
import { freshBrowserState } from "../../testing/memory_standin";
import type { MemoryEntry } from "../types";

vi.mock("../../site/site_config", async (original) =>
  (await import("../../testing/maker_hosts")).withMakerHosts(await original()),
);

vi.setConfig({ testTimeout: 40_000, hookTimeout: 40_000 });

const OWNER = "ada-1";
const scratch = mkdtempSync(join(tmpdir(), "memory-sync-"));
const clientSyncFile = join(scratch, "client_sync.json");
const scriptFile = join(scratch, "cloud_script.json");

let db: Standin;
let cloud: Standin | null = null;
let closeShell: (() => Promise<void>) | null = null;

beforeAll(async () => {
  db = await startStandin("hosted_db/server.py", { args: ["--user-id", OWNER, "--client-sync", clientSyncFile] });
});
afterAll(async () => {
  await db?.stop();
});
afterEach(async () => {
  vi.useRealTimers();
  await closeShell?.();
  closeShell = null;
  await cloud?.stop();
  cloud = null;
  writeFileSync(clientSyncFile, "{}");
  vi.restoreAllMocks();
});

function entry(id: string, content = `content of ${id}`, extra: Partial<MemoryEntry> = {}): MemoryEntry {
  return { id, type: "user", title: `Title ${id}`, description: "", content, tags: [], source: "manual", createdAt: 1, updatedAt: 2, ...extra };
}

type Script = Record<string, unknown[]>;

const hostCopies = new Set([makerHosts]);

// A page signed in as OWNER with its account collection active, against a fresh cloud.
async function device(routes: Script = {}) {
  freshBrowserState();
  vi.spyOn(console, "log").mockImplementation(() => {});
  vi.spyOn(console, "warn").mockImplementation(() => {});
  vi.spyOn(console, "error").mockImplementation(() => {});
  writeFileSync(scriptFile, JSON.stringify({ routes }));
  cloud = await startStandin("cloud/server.py", { args: ["--auth-url", db.url, "--memory-page-size", "2", "--script", scriptFile] });
  // The mocked address module is kept across module resets and reads the copy
  // of the hosts it first saw; every copy seen so far gets the addresses.
  hostCopies.add((await import("../../testing/maker_hosts")).makerHosts);
  for (const hosts of hostCopies) {
    hosts.site = cloud.url;
    hosts.hostedDb = db.url;
  }
  const { installCloudTestShell } = await import("../../cloud/test_bridge");
  const shell = installCloudTestShell({
    extra: {
      log_write: () => null,
      list_bundled_models: () => ({ models: [], dirs: [] }),
      bundled_embed_status: () => ({ running: false, healthy: false }),
      proxy_localhost: () => {
        throw "connection refused";
      },
    },
  });
  closeShell = () => shell.close();
  const memory = await import("../index");
  const sync = await import("./index");
  const session = await import("../../cloud/session");
  const { useCloudAccountStore } = await import("../../stores/cloud_account_store");
  await memory.whenMemoryHydrated();
  const signedIn = await session.signInWithBrowser("google");
  expect(memory.useMemoryStore.getState().selectMemoryCollection(OWNER)).toBe(true);
  const store = memory.useMemoryStore;
  const token = signedIn.access_token;
  const server = cloud;
  return {
    sync,
    session,
    shell,
    store,
    useCloudAccountStore,
    token,
    state: () => store.getState(),
    setEntries: (entries: MemoryEntry[]) => store.setState({ entries }),
    baselines: () => (store.getState().memorySyncBaselines[OWNER] ?? {}) as Record<string, { revision: number; hash: string | null }>,
    pending: () => (store.getState().memorySyncPending[OWNER] ?? {}) as Record<string, { revision: number; hash: string | null }>,
    run: (allowSensitive = false, choice: Parameters<typeof sync.runMemorySync>[2] = null, signal?: AbortSignal) =>
      sync.runMemorySync(OWNER, allowSensitive, choice, signal),
    // Another device of the same account writes straight to the cloud.
    other: async (memoryId: string, expectedRevision: number, payload: MemoryEntry | null) => {
      const response = await fetch(`${server.url}/api/memory/sync`, {
        method: "POST",
        headers: { authorization: `Bearer ${token}`, "content-type": "application/json", "x-other-device": "1" },
        body: JSON.stringify({ memoryId, expectedRevision, deleted: payload === null, payload }),
      });
      expect(response.status).toBe(200);
    },
    cloudRecords: async () => {
      const response = await fetch(`${server.url}/api/memory/sync?after=`, { headers: { authorization: `Bearer ${token}` } });
      return ((await response.json()) as { records: Array<{ memory_id: string; revision: number; deleted: boolean; payload: MemoryEntry | null }> }).records;
    },
    writes: () =>
      server.lines
        .filter((line) => line.startsWith("request "))
        .map((line) => JSON.parse(line.slice("request ".length)) as { method: string; path: string; headers: Record<string, string> })
        .filter((request) => request.method === "POST" && request.path === "/api/memory/sync" && !request.headers["x-other-device"]),
  };
}

type Device = Awaited<ReturnType<typeof device>>;

describe("a sync run", () => {
  it("uploads, downloads over several pages and then has nothing left to do", async () => {
    const d = await device();
    for (const id of ["c1", "c2", "c3"]) await d.other(id, 0, entry(id));
    d.setEntries([entry("m1"), entry("m2", "private", { sensitive: true })]);

    const result = await d.run();

    expect(result).toEqual({ downloaded: 3, uploaded: 1, removed: 0, conflicts: [], omittedSensitive: 1 });
    expect(d.sync.syncResultText(result)).toBe(
      "Synced 1 uploads and 3 downloads. 0 conflicting memories left unchanged. 1 sensitive memory was left out (not uploaded).",
    );
    expect(d.state().entries.map((e) => e.id)).toEqual(["m1", "m2", "c1", "c2", "c3"]);
    expect(Object.keys(d.baselines()).sort()).toEqual(["c1", "c2", "c3", "m1"]);
    expect(d.pending()).toEqual({});
    expect((await d.cloudRecords()).map((r) => r.memory_id)).toEqual(["c1", "c2"]); // first page of two
    const [write] = d.writes();
    expect(write.headers.authorization).toBe(`Bearer ${d.token}`);
    expect(write.headers.cookie).toBeUndefined();

    expect(await d.run()).toEqual({ downloaded: 0, uploaded: 0, removed: 0, conflicts: [], omittedSensitive: 1 });
    // With the second box on, the sensitive memory goes too.
    expect((await d.run(true)).uploaded).toBe(1);
    expect(d.writes()).toHaveLength(2);
  });

  it("recognises a write an interrupted run sent and the cloud kept", async () => {
    const d = await device();
    const mine = entry("m1");
    d.setEntries([mine]);
    await d.other("m1", 0, mine);
    d.store.setState({ memorySyncPending: { [OWNER]: { m1: { revision: 0, hash: d.sync.memoryContentHash(mine) } } } });

    expect(await d.run()).toMatchObject({ uploaded: 0, downloaded: 0, conflicts: [] });
    expect(d.baselines().m1).toEqual({ revision: 1, hash: d.sync.memoryContentHash(mine) });
    expect(d.pending()).toEqual({});
  });

  interface EdgeCase {
    name: string;
    routes?: Script;
    arrange: (d: Device) => Promise<unknown>;
    act?: (d: Device) => Promise<unknown>;
    failure?: string;
    check: (d: Device, outcome: unknown) => Promise<void> | void;
  }

  const edgeCases: EdgeCase[] = [
    {
      name: "a page whose next is not its last id",
      routes: {
        "GET /api/memory/sync": [
          {
            body: {
              ownerId: OWNER,
              records: [
                { memory_id: "a", revision: 1, deleted: true, payload: null, updated_at: "" },
                { memory_id: "b", revision: 1, deleted: true, payload: null, updated_at: "" },
              ],
              next: "a",
            },
          },
        ],
      },
      arrange: async (d) => d.setEntries([entry("m1")]),
      failure: "Invalid memory synchronization response",
      check: (d) => {
        expect(d.writes()).toHaveLength(0);
        expect(d.state().entries.map((e) => e.id)).toEqual(["m1"]);
      },
    },
    {
      name: "a write answered with revision + 2 (the pending entry stays; the next run settles it)",
      routes: {
        "POST /api/memory/sync": [
          { body: { ownerId: OWNER, record: { memory_id: "m1", revision: 2, deleted: false, payload: entry("m1"), updated_at: "" } } },
          { pass: true },
        ],
      },
      arrange: async (d) => d.setEntries([entry("m1")]),
      failure: "Invalid memory synchronization response",
      check: async (d) => {
        expect(d.pending().m1).toEqual({ revision: 0, hash: d.sync.memoryContentHash(entry("m1")) });
        expect(await d.run()).toMatchObject({ uploaded: 1 });
        expect(d.pending()).toEqual({});
        expect(d.baselines().m1.revision).toBe(1);
      },
    },
    {
      name: "a deletion here against an edit on the other device (the deletion wins)",
      arrange: async (d) => {
        d.setEntries([entry("m1")]);
        await d.run();
        await d.other("m1", 1, entry("m1", "edited elsewhere"));
        d.state().removeMemory("m1");
      },
      check: async (d) => {
        const [record] = await d.cloudRecords();
        expect(record).toMatchObject({ memory_id: "m1", revision: 3, deleted: true });
        expect(d.baselines().m1).toEqual({ revision: 3, hash: null });
      },
    },
    {
      name: "an edit here against a deletion on the other device (the deletion wins)",
      arrange: async (d) => {
        d.setEntries([entry("m1")]);
        await d.run();
        await d.other("m1", 1, null);
        d.state().updateMemory("m1", { content: "edited here" });
      },
      check: async (d, outcome) => {
        expect(outcome).toMatchObject({ removed: 1, uploaded: 0 });
        expect(d.state().entries).toEqual([]);
        expect((await d.cloudRecords())[0]).toMatchObject({ revision: 2, deleted: true });
      },
    },
    {
      name: "a vanished cloud record",
      arrange: async (d) => {
        d.setEntries([entry("m1")]);
        d.store.setState({ memorySyncBaselines: { [OWNER]: { m1: { revision: 4, hash: d.sync.memoryContentHash(entry("m1")) } } } });
      },
      check: (d, outcome) => {
        expect(outcome).toMatchObject({ uploaded: 0, conflicts: [{ id: "m1", reason: "missing-remote", review: null }] });
        expect(d.writes()).toHaveLength(0);
      },
    },
    {
      name: "a memory added while the run waits for the cloud",
      arrange: async (d) => d.setEntries([entry("m1")]),
      act: async (d) => {
        const running = d.run();
        d.state().addMemory({ content: "Added meanwhile" });
        return running;
      },
      failure: "Memory synchronization stopped because the collection changed",
      check: (d) => expect(d.writes()).toHaveLength(0),
    },
    {
      name: "stored bookkeeping of the wrong shape",
      arrange: async (d) => {
        d.store.setState({ memorySyncPending: { [OWNER]: { m1: { revision: -1, hash: null } } } });
      },
      failure: "Invalid stored memory synchronization data",
      check: () => {},
    },
    {
      name: "an answer over 2,000,000 bytes",
      routes: { "GET /api/memory/sync": [{ raw: " ".repeat(2_000_001) }] },
      arrange: async () => {},
      failure: "Invalid memory synchronization response",
      check: () => {},
    },
    {
      name: "an answer for another owner",
      routes: { "GET /api/memory/sync": [{ body: { ownerId: "someone-else", records: [], next: null } }] },
      arrange: async () => {},
      failure: "Memory synchronization stopped because the account changed",
      check: () => {},
    },
    {
      name: "a token the auth server no longer knows",
      arrange: async (d) => {
        const stored = JSON.parse(d.shell.secrets.get("re-durer-session")!);
        d.shell.secrets.set("re-durer-session", JSON.stringify({ ...stored, access_token: "at-stale" }));
        d.session.resetCloudSessionForTests();
      },
      failure: "Memory synchronization stopped because the account changed",
      check: (d) => expect(d.writes()).toHaveLength(0),
    },
    {
      name: "a second run while one is going",
      arrange: async () => {},
      act: async (d) => {
        const first = d.run();
        const second = d.run();
        second.catch(() => undefined);
        await first;
        return second;
      },
      failure: "Memory synchronization is already running",
      check: () => {},
    },
  ];

  it.each(edgeCases)("$name", async ({ routes, arrange, act, failure, check }) => {
    const d = await device(routes);
    await arrange(d);
    const running = act ? act(d) : d.run();
    let outcome: unknown;
    if (failure) await expect(running).rejects.toThrow(failure);
    else outcome = await running;
    await check(d, outcome);
  });

  it.each(["local", "cloud"] as const)("resolves a both-edited conflict with the %s version", async (choice) => {
    const d = await device();
    d.setEntries([entry("m1")]);
    await d.run();
    await d.other("m1", 1, entry("m1", "theirs"));
    d.state().updateMemory("m1", { content: "mine" });

    const first = await d.run();
    expect(first.conflicts).toHaveLength(1);
    const [conflict] = first.conflicts;
    expect(conflict).toMatchObject({ id: "m1", reason: "both-edited", review: { cloud: { content: "theirs" }, token: { remoteRevision: 2 } } });
    expect(d.writes()).toHaveLength(1);

    const second = await d.run(false, { token: conflict.review!.token, choice });
    expect(second.conflicts).toEqual([]);
    const kept = choice === "local" ? "mine" : "theirs";
    expect(d.state().entries.map((e) => e.content)).toEqual([kept]);
    const [record] = await d.cloudRecords();
    expect(record.payload?.content).toBe(kept);
    expect(record.revision).toBe(choice === "local" ? 3 : 2);
    // The same token is spent: the conflict is gone.
    await expect(d.run(false, { token: conflict.review!.token, choice })).rejects.toThrow(
      "This conflict changed. Sync again before choosing a version.",
    );
  });

  it("gives up after 60 s without an answer", async () => {
    const d = await device({ "GET /api/memory/sync": [{ delay_ms: 3_000, body: { ownerId: OWNER, records: [], next: null } }] });
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
    const running = d.run();
    const failed = expect(running).rejects.toThrow("Memory synchronization timed out");
    await cloud!.waitForLine("/api/memory/sync");
    await vi.advanceTimersByTimeAsync(59_000);
    expect(d.sync.isMemorySyncRunning()).toBe(true);
    await vi.advanceTimersByTimeAsync(1_000);
    await failed;
  });

  it("stops at once when the caller aborts or the user signs out", async () => {
    const d = await device({ "GET /api/memory/sync": [{ delay_ms: 2_000, body: { ownerId: OWNER, records: [], next: null } }] });
    const abort = new AbortController();
    const cancelled = d.run(false, null, abort.signal);
    await cloud!.waitForLine("/api/memory/sync");
    abort.abort();
    await expect(cancelled).rejects.toThrow("Memory synchronization cancelled. Some changes may already be saved.");

    const signedOut = d.run();
    const pulls = () => cloud!.lines.filter((line) => line.includes('"GET"') && line.includes("/api/memory/sync")).length;
    await vi.waitFor(() => expect(pulls()).toBe(2), { timeout: 10_000 });
    d.useCloudAccountStore.getState().setSignedOut();
    await expect(signedOut).rejects.toThrow("Memory synchronization stopped because the account changed");
  });
});

describe("the previous cloud copy", () => {
  it("is reviewed beside the synchronised versions and removed once confirmed", async () => {
    const d = await device();
    d.setEntries([entry("p1"), entry("p2")]);
    await d.run();
    await d.other("p2", 1, null);
    await d.run();
    writeFileSync(clientSyncFile, JSON.stringify({ [OWNER]: [entry("p1", "old"), entry("p2")] }));

    const review = await d.sync.reviewLegacyMemories(OWNER);
    expect(review.previous.map((m) => m.content)).toEqual(["old", "content of p2"]);
    expect(review.current.map((r) => [r.memory_id, r.revision, r.deleted])).toEqual([
      ["p1", 1, false],
      ["p2", 2, true],
    ]);

    await expect(d.sync.finalizeLegacyMemories(review, false)).rejects.toThrow("Confirm the reviewed legacy removal before continuing.");
    await d.sync.finalizeLegacyMemories(review, true);
    const finalize = cloud!.lines.find((line) => line.includes("/api/memory/legacy"))!;
    expect(JSON.parse(JSON.parse(finalize.slice("request ".length)).body)).toMatchObject({
      expectedRevisions: { p1: 1, p2: 2 },
      confirmDiscard: true,
    });

    // A change of the collection after the review makes it stale.
    const again = await d.sync.reviewLegacyMemories(OWNER);
    d.state().addMemory({ content: "New fact" });
    await expect(d.sync.finalizeLegacyMemories(again, true)).rejects.toThrow("Memories changed. Review the previous cloud copy again.");
  });

  it.each([
    ["a previous memory not yet synchronised", [entry("p1")], "Import and synchronize every previous memory before finalizing."],
    ["previous memories with one id twice", [entry("p1"), entry("p1")], "Previous cloud memories have duplicate IDs. Export and review them before finalization."],
    ["a previous memory without an id", [{ content: "x" }], "Previous cloud memories have invalid IDs. Export and review them before finalization."],
  ])("refuses %s", async (_name, previous, message) => {
    const d = await device();
    writeFileSync(clientSyncFile, JSON.stringify({ [OWNER]: previous }));
    await expect(d.sync.reviewLegacyMemories(OWNER)).rejects.toThrow(message);
  });
});
