// The page side of the worker and the worker itself: the listing, the asks for
// whole conversations, the end, and the in-page import when the worker cannot
// start or does not load.
import { afterEach, describe, expect, it, vi } from "vitest";
import { importChatExport } from "./import_file";
import { readChatExport } from "./run_import";
import { listed, type ImportedConversation, type ImportProgress, type ImportResult } from "./types";
import { fetchAnswers, listingAnswers, type ExportWorkerAnswer, type ExportWorkerRequest } from "./worker_messages";

const claudeExport = (count: number) =>
  new File(
    [JSON.stringify(Array.from({ length: count }, (_, i) => ({ uuid: `u${i}`, name: `chat ${i}`, chat_messages: [{ sender: "human", text: `hi ${i}` }] })))],
    "claude.json",
  );

type Scope = { onmessage: ((event: MessageEvent<ExportWorkerRequest>) => Promise<void>) | null; postMessage(answer: ExportWorkerAnswer): void };

/**
 * The real worker module behind a Worker-shaped object: requests reach its
 * handler and its answers come back as messages, each on a later task, as
 * across a real worker boundary.
 */
async function loopbackWorker() {
  vi.resetModules();
  const answers: ExportWorkerAnswer[] = [];
  const worker = {
    onmessage: null as ((event: MessageEvent) => void) | null,
    onerror: null as ((event: ErrorEvent) => void) | null,
    terminated: false,
    terminate() {
      worker.terminated = true;
    },
    postMessage(request: ExportWorkerRequest) {
      setTimeout(() => void scope.onmessage?.({ data: request } as MessageEvent<ExportWorkerRequest>), 0);
    },
  };
  const scope: Scope = {
    onmessage: null,
    postMessage(answer) {
      answers.push(answer);
      setTimeout(() => !worker.terminated && worker.onmessage?.({ data: answer } as MessageEvent), 0);
    },
  };
  vi.stubGlobal("self", scope);
  await import("./chatbot-export.worker");
  vi.stubGlobal("Worker", class {});
  return { worker, answers, factory: () => worker as unknown as Worker };
}

/** A worker that plays a script of answers (or fails to load) once it gets the file. */
function scriptedWorker(script: ExportWorkerAnswer[] | "load-error") {
  const worker = {
    onmessage: null as ((event: MessageEvent) => void) | null,
    onerror: null as ((event: ErrorEvent) => void) | null,
    terminated: false,
    terminate() {
      worker.terminated = true;
    },
    postMessage() {
      queueMicrotask(() => {
        if (script === "load-error") worker.onerror?.({ message: "Failed to load module script", preventDefault() {} } as ErrorEvent);
        else for (const answer of script) worker.onmessage?.({ data: answer } as MessageEvent);
      });
    },
  };
  return worker;
}

afterEach(() => {
  vi.restoreAllMocks();
  vi.unstubAllGlobals();
  vi.resetModules();
});

describe("reading an export through the worker", () => {
  it("lists it without messages, in pieces, and hands over chosen conversations whole in the order asked", async () => {
    const file = claudeExport(600);
    const inPage = await importChatExport(file);
    const { worker, answers, factory } = await loopbackWorker();
    const progress: ImportProgress[] = [];
    const listing = await readChatExport(file, (p) => progress.push(p), factory);

    expect(listing.conversations).toEqual(inPage.conversations.map(listed));
    expect(listing.conversations[0]).not.toHaveProperty("messages");
    expect([listing.skipped, listing.detectedPlatform]).toEqual([inPage.skipped, inPage.detectedPlatform]);
    expect(progress[0]).toEqual({ stage: "reading", done: 0, total: 1 });
    expect(answers.filter((answer) => answer.type === "listed")).toHaveLength(3);

    expect(await listing.conversationsAt([599, 0, 42])).toEqual([599, 0, 42].map((i) => inPage.conversations[i]));
    const everything = await listing.conversationsAt(inPage.conversations.map((_, i) => i));
    expect(everything).toEqual(inPage.conversations);
    expect(await listing.conversationsAt([])).toEqual([]);
    for (const answer of answers) if (answer.type === "fetched" || answer.type === "listed") expect(answer.conversations.length).toBeLessThanOrEqual(250);

    // Two asks at once each get their own conversations.
    const [a, b] = await Promise.all([listing.conversationsAt([1]), listing.conversationsAt([2, 3])]);
    expect([a.map((c) => c.id), b.map((c) => c.id)]).toEqual([[inPage.conversations[1].id], [inPage.conversations[2].id, inPage.conversations[3].id]]);

    expect(worker.terminated).toBe(false);
    listing.close();
    expect(worker.terminated).toBe(true);
    await expect(listing.conversationsAt([0])).rejects.toThrow("choose the file again");
  });

  it("tells the page about progress at most every 100 ms, but always the start and the end", async () => {
    vi.spyOn(performance, "now").mockReturnValue(1000);
    const { answers, factory } = await loopbackWorker();
    const listing = await readChatExport(claudeExport(600), () => {}, factory);
    expect(listing.conversations).toHaveLength(600);
    expect(answers.filter((answer) => answer.type === "progress").map((answer) => answer.type === "progress" && answer.progress)).toEqual([
      { stage: "reading", done: 0, total: 1 },
      { stage: "converting", done: 600, total: 600 },
    ]);
  });

  it("rejects an ask still waiting when the export is let go", async () => {
    const { factory } = await loopbackWorker();
    const listing = await readChatExport(claudeExport(3), () => {}, factory);
    const waiting = listing.conversationsAt([0]);
    listing.close();
    await expect(waiting).rejects.toThrow("choose the file again");
  });

  it("rejects an ask for a position the export does not have, and later asks still work", async () => {
    const { factory } = await loopbackWorker();
    const listing = await readChatExport(claudeExport(3), () => {}, factory);
    await expect(listing.conversationsAt([0, 3])).rejects.toThrow("no conversation at position 3");
    expect((await listing.conversationsAt([2])).map((c) => c.title)).toEqual(["chat 2"]);
  });

  it("answers one error for a file it cannot read, and the page rejects with it", async () => {
    const { worker, answers, factory } = await loopbackWorker();
    await expect(readChatExport(new File(["not a zip"], "export.zip"), () => {}, factory)).rejects.toThrow();
    expect(answers.filter((answer) => answer.type !== "progress")).toEqual([{ type: "error", message: expect.any(String) }]);
    expect(worker.terminated).toBe(true);
  });
});

describe("the page side against scripted answers", () => {
  const conversation = (id: string): ImportedConversation => ({ id, title: id, platform: "claude", messageCount: 1, messages: [{ role: "user", content: id }] });
  const result: ImportResult = { conversations: ["a", "b", "c"].map(conversation), skipped: 0, detectedPlatform: "claude" };

  it("rejects when the summary counts conversations that never arrived", async () => {
    vi.stubGlobal("Worker", class {});
    const [first, , done] = listingAnswers(result, 2);
    const worker = scriptedWorker([first, done]);
    await expect(readChatExport(claudeExport(1), () => {}, () => worker as unknown as Worker)).rejects.toThrow("handed over 2 of 3 conversations");
    expect(worker.terminated).toBe(true);
  });

  it("rejects an ask when the worker stops after listing", async () => {
    vi.stubGlobal("Worker", class {});
    const worker = scriptedWorker(listingAnswers(result));
    const listing = await readChatExport(claudeExport(1), () => {}, () => worker as unknown as Worker);
    const waiting = listing.conversationsAt([0]);
    worker.onerror?.({ message: "out of memory", preventDefault() {} } as ErrorEvent);
    await expect(waiting).rejects.toThrow("out of memory");
    expect(worker.terminated).toBe(true);
  });

  it.each([
    { case: "the worker does not load", factory: () => scriptedWorker("load-error") as unknown as Worker },
    {
      case: "the worker cannot be made",
      factory: () => {
        throw new Error("SecurityError");
      },
    },
  ])("reads in the page when $case, with the same listing and asks", async ({ factory }) => {
    vi.stubGlobal("Worker", class {});
    const listing = await readChatExport(claudeExport(2), () => {}, factory);
    expect(listing.conversations.map((c) => c.id)).toEqual(["claude-u0", "claude-u1"]);
    expect((await listing.conversationsAt([1]))[0].messages).toEqual([expect.objectContaining({ content: "hi 1" })]);
    listing.close();
    await expect(listing.conversationsAt([0])).rejects.toThrow("choose the file again");
  });
});

describe("fetchAnswers", () => {
  it.each([
    { case: "none asked", indices: [], expected: [{ type: "fetched", ask: 7, conversations: [], last: true }] },
    { case: "a negative position", indices: [-1], expected: [{ type: "error", ask: 7, message: "The export has no conversation at position -1." }] },
    { case: "a fraction", indices: [0.5], expected: [{ type: "error", ask: 7, message: "The export has no conversation at position 0.5." }] },
  ])("$case", ({ indices, expected }) => {
    expect(fetchAnswers({ conversations: [], skipped: 0, detectedPlatform: "unknown" }, 7, indices)).toEqual(expected);
  });
});
