import { createHash } from "node:crypto";
import { describe, expect, it } from "vitest";
import { memoryContentHash, normalizeSyncedMemory } from "./normalize";
import { offLimitsText } from "./off_limits";
import { reconcileMemories } from "./reconcile";
import type { CloudRecord } from "./records";
import { MemorySyncError, SYNC_TEXTS } from "./errors";
import { SYNC_GENERAL_FAILURE_TEXT, syncFailureText, syncResultText } from "./result_text";

const base = {
  id: "m1",
  type: "user",
  title: "Coffee",
  description: "Drinks espresso",
  content: "Drinks espresso every morning",
  tags: ["food"],
  source: "manual",
  createdAt: 1,
  updatedAt: 2,
};

describe("normalizeSyncedMemory", () => {
  it("puts the fields in their fixed order with sensitive and stale always present", () => {
    const normal = normalizeSyncedMemory({ validFrom: 5, scope: "proj", stale: true, ...base, sourceKind: "voice", sensitive: undefined });
    expect(Object.keys(normal)).toEqual([
      "id", "type", "title", "description", "content", "tags", "source", "createdAt", "updatedAt", "sensitive", "stale", "scope", "sourceKind", "validFrom",
    ]);
    expect(normal.sensitive).toBe(false);
    expect(normal.stale).toBe(true);
  });

  it.each([
    ["an unknown key", { ...base, colour: "red" }],
    ["an id with a trailing blank", { ...base, id: "m1 " }],
    ["an empty id", { ...base, id: "" }],
    ["a 129-character id", { ...base, id: "x".repeat(129) }],
    ["an unknown type", { ...base, type: "fact" }],
    ["a 201-character title", { ...base, title: "t".repeat(201) }],
    ["a 1001-character description", { ...base, description: "d".repeat(1001) }],
    ["blank content", { ...base, content: "  \n" }],
    ["16,001 characters of content", { ...base, content: "c".repeat(16_001) }],
    ["a 257-character source", { ...base, source: "s".repeat(257) }],
    ["51 tags", { ...base, tags: Array(51).fill("t") }],
    ["a 101-character tag", { ...base, tags: ["t".repeat(101)] }],
    ["a tag that is no text", { ...base, tags: [3] }],
    ["a negative time", { ...base, createdAt: -1 }],
    ["a fractional time", { ...base, updatedAt: 1.5 }],
    ["a missing title", { ...base, title: undefined }],
    ["a blank-edged scope", { ...base, scope: " p" }],
    ["a text for sensitive", { ...base, sensitive: "yes" }],
    ["an unsafe confirmation time", { ...base, confirmedAt: 2 ** 53 }],
    ["an unknown source kind", { ...base, sourceKind: "email" }],
    ["a list", [base]],
    ["null", null],
    ["over 32,768 bytes as JSON", { ...base, content: "é".repeat(16_000), description: "é".repeat(1000), title: "é".repeat(200) }],
  ])("refuses %s", (_name, value) => {
    expect(() => normalizeSyncedMemory(value)).toThrow("Invalid synchronized memory data");
  });

  it("accepts the limits themselves", () => {
    const wide = { ...base, id: "x".repeat(128), title: "t".repeat(200), content: "c".repeat(16_000), tags: Array(50).fill("t".repeat(100)) };
    expect(normalizeSyncedMemory(wide).id).toHaveLength(128);
  });
});

describe("memoryContentHash", () => {
  const sha = (text: string) => createHash("sha256").update(text, "utf8").digest("hex");

  it.each([
    [
      "a plain entry",
      base,
      '{"id":"m1","type":"user","title":"Coffee","description":"Drinks espresso","content":"Drinks espresso every morning","tags":["food"],"source":"manual","createdAt":1,"updatedAt":2,"sensitive":false,"stale":false}',
    ],
    [
      "a scoped sensitive entry given in another order, with non-ASCII text",
      { scope: "p-1", sensitive: true, ...base, content: "Café au lait ☕" },
      '{"id":"m1","type":"user","title":"Coffee","description":"Drinks espresso","content":"Café au lait ☕","tags":["food"],"source":"manual","createdAt":1,"updatedAt":2,"sensitive":true,"stale":false,"scope":"p-1"}',
    ],
  ])("hashes %s as its normalised UTF-8 JSON", (_name, entry, json) => {
    expect(memoryContentHash(entry)).toBe(sha(json));
    expect(memoryContentHash(entry)).toMatch(/^[0-9a-f]{64}$/);
  });

  it("gives the same hash for an absent and a false sensitive mark", () => {
    expect(memoryContentHash({ ...base, sensitive: false })).toBe(memoryContentHash(base));
  });
});

describe("reconcileMemories", () => {
  const entry = (id: string, content = `content of ${id}`) => ({ ...base, id, content });
  const hash = (id: string, content?: string) => memoryContentHash(entry(id, content));
  const live = (id: string, revision: number, content?: string): CloudRecord => ({
    memory_id: id,
    revision,
    deleted: false,
    payload: entry(id, content),
    updated_at: "2026-12-16T00:00:00Z",
  });
  const gone = (id: string, revision: number): CloudRecord => ({ memory_id: id, revision, deleted: true, payload: null, updated_at: "" });

  it("plans every branch in first-appearance order", () => {
    const plan = reconcileMemories(
      [
        entry("new"), // no C, no B → push from 0
        entry("same"), // L = H → acknowledge
        entry("stale", "old"), // L = B, C moved on → pull
        entry("edited", "mine"), // H = B → push expecting C's revision
        entry("both", "mine"), // neither → both-edited
        entry("vanished"), // B, no C → missing-remote
        entry("deletedThere", "mine"), // C deleted → remove
        entry("revived"), // B hash null, C live → deleted-baseline
      ],
      {
        stale: { revision: 1, hash: hash("stale", "old") },
        edited: { revision: 2, hash: hash("edited", "cloud") },
        both: { revision: 1, hash: hash("both", "agreed") },
        vanished: { revision: 1, hash: hash("vanished") },
        deletedThere: { revision: 1, hash: hash("deletedThere") },
        revived: { revision: 1, hash: null },
        deletedHere: { revision: 3, hash: hash("deletedHere") }, // no local, C live → push deletion
      },
      [
        live("same", 4),
        live("stale", 2, "new"),
        live("edited", 2, "cloud"),
        live("both", 2, "theirs"),
        gone("deletedThere", 2),
        live("revived", 2),
        live("deletedHere", 3),
        live("fresh", 1), // no local, no B → pull
      ],
    );
    expect(plan.push).toEqual([
      { id: "new", expectedRevision: 0, payload: normalizeSyncedMemory(entry("new")) },
      { id: "edited", expectedRevision: 2, payload: normalizeSyncedMemory(entry("edited", "mine")) },
      { id: "deletedHere", expectedRevision: 3, payload: null },
    ]);
    expect(plan.acknowledge).toEqual([{ id: "same", baseline: { revision: 4, hash: hash("same") } }]);
    expect(plan.pull).toEqual([
      { memory: normalizeSyncedMemory(entry("stale", "new")), baseline: { revision: 2, hash: hash("stale", "new") } },
      { memory: normalizeSyncedMemory(entry("fresh")), baseline: { revision: 1, hash: hash("fresh") } },
    ]);
    expect(plan.remove).toEqual([{ id: "deletedThere", baseline: { revision: 2, hash: null } }]);
    expect(plan.conflicts).toEqual([
      { id: "both", reason: "both-edited" },
      { id: "vanished", reason: "missing-remote" },
      { id: "revived", reason: "deleted-baseline" },
    ]);
  });

  it("leaves an edit made on both sides without a baseline to the user", () => {
    expect(reconcileMemories([entry("a", "mine")], {}, [live("a", 1, "theirs")]).conflicts).toEqual([{ id: "a", reason: "both-edited" }]);
  });

  it.each([
    ["a duplicate local id", [entry("a"), entry("a")], {}, []],
    ["a baseline of revision 0", [], { a: { revision: 0, hash: null } }, []],
    ["a baseline with an extra key", [], { a: { revision: 1, hash: null, at: 1 } }, []],
    ["a baseline hash in upper case", [], { a: { revision: 1, hash: "A".repeat(64) } }, []],
    ["a baseline id with blanks", [], { " a": { revision: 1, hash: null } }, []],
    ["a duplicate cloud record", [], {}, [live("a", 1), live("a", 2)]],
    ["a cloud record of revision 0", [], {}, [live("a", 0)]],
    ["a deleted cloud record with a payload", [], {}, [{ ...live("a", 1), deleted: true }]],
    ["a payload of another id", [], {}, [{ ...live("a", 1), payload: entry("b") }]],
    ["a cloud revision below its baseline", [], { a: { revision: 3, hash: hash("a") } }, [live("a", 2)]],
    ["a cloud record of the baseline's revision with other content", [], { a: { revision: 2, hash: hash("a") } }, [live("a", 2, "changed")]],
    ["a cloud payload that does not normalise", [], {}, [{ ...live("a", 1), payload: { id: "a" } }]],
  ])("refuses %s", (_name, entries, baselines, records) => {
    expect(() => reconcileMemories(entries, baselines, records)).toThrow("Invalid synchronized memory data");
  });
});

describe("offLimitsText", () => {
  it("names the platform's launchers", () => {
    expect(offLimitsText(false)).toContain("the Run dialog and system launchers");
    expect(offLimitsText(true)).toContain("Spotlight and other launchers");
  });
});

describe("the Memory section's sentences", () => {
  it.each([
    [{ uploaded: 2, downloaded: 3, conflicts: [], omittedSensitive: 0 }, "Synced 2 uploads and 3 downloads. 0 conflicting memories left unchanged."],
    [
      { uploaded: 0, downloaded: 0, conflicts: [{}], omittedSensitive: 1 },
      "Synced 0 uploads and 0 downloads. 1 conflicting memories left unchanged. 1 sensitive memory was left out (not uploaded).",
    ],
    [
      { uploaded: 1, downloaded: 0, conflicts: [], omittedSensitive: 4 },
      "Synced 1 uploads and 0 downloads. 0 conflicting memories left unchanged. 4 sensitive memories were left out (not uploaded).",
    ],
  ])("result %#", (result, text) => {
    expect(syncResultText(result as never)).toBe(text);
  });

  it.each([
    [new MemorySyncError("conflict", SYNC_TEXTS.conflictChanged), SYNC_TEXTS.conflictChanged],
    [new MemorySyncError("cancelled", SYNC_TEXTS.cancelled), SYNC_TEXTS.cancelled],
    [new MemorySyncError("conflict", SYNC_TEXTS.legacyConflict), SYNC_TEXTS.legacyConflict],
    [new MemorySyncError("conflict", SYNC_TEXTS.previousNotSynced), SYNC_TEXTS.previousNotSynced],
    [new MemorySyncError("network", SYNC_TEXTS.timedOut), SYNC_GENERAL_FAILURE_TEXT],
    [new MemorySyncError("conflict", SYNC_TEXTS.syncConflict), SYNC_GENERAL_FAILURE_TEXT],
    [new Error(SYNC_TEXTS.cancelled), SYNC_GENERAL_FAILURE_TEXT],
  ])("failure %#", (error, text) => {
    expect(syncFailureText(error)).toBe(text);
  });
});
