// The page side of the worker: its answers, its end, and the in-page import
// when the worker cannot start or does not load.
import { afterEach, describe, expect, it, vi } from "vitest";
import { importChatExport } from "./import_file";
import { readChatExport } from "./run_import";
import type { ImportedConversation, ImportProgress, ImportResult } from "./types";
import { resultAnswers, type ExportWorkerAnswer, type ExportWorkerRequest } from "./worker_messages";

const file = () => new File([JSON.stringify([{ uuid: "u", chat_messages: [{ sender: "human", text: "hi" }] }])], "claude.json");

/** A worker that plays a script of answers (or fails to load) once it gets the file. */
function scriptedWorker(script: ExportWorkerAnswer[] | "load-error") {
  const worker = {
    onmessage: null as ((event: MessageEvent) => void) | null,
    onerror: null as ((event: ErrorEvent) => void) | null,
    terminated: false,
    posted: [] as unknown[],
    terminate() {
      worker.terminated = true;
    },
    postMessage(message: unknown) {
      worker.posted.push(message);
      queueMicrotask(() => {
        if (script === "load-error") worker.onerror?.({ message: "Failed to load module script", preventDefault() {} } as ErrorEvent);
        else for (const answer of script) worker.onmessage?.({ data: answer } as MessageEvent);
      });
    },
  };
  return worker;
}

afterEach(() => vi.unstubAllGlobals());

describe("readChatExport", () => {
  const conversation = (id: string): ImportedConversation => ({
    id,
    title: id,
    platform: "claude",
    messageCount: 1,
    messages: [{ role: "user", content: id }],
  });

  it("passes the worker's progress on, puts its pieces back together in order and ends it", async () => {
    vi.stubGlobal("Worker", class {});
    const result: ImportResult = { conversations: ["a", "b", "c", "d", "e"].map(conversation), skipped: 3, detectedPlatform: "claude" };
    const pieces = resultAnswers(result, 2);
    expect(pieces.map((answer) => answer.type)).toEqual(["conversations", "conversations", "conversations", "done"]);
    const worker = scriptedWorker([{ type: "progress", progress: { stage: "reading", done: 0, total: 1 } }, ...pieces]);
    const progress: ImportProgress[] = [];
    expect(await readChatExport(file(), (p) => progress.push(p), () => worker as unknown as Worker)).toEqual(result);
    expect(progress).toEqual([{ stage: "reading", done: 0, total: 1 }]);
    expect(worker.posted[0]).toEqual({ file: expect.any(File) });
    expect(worker.terminated).toBe(true);
  });

  it.each([
    { case: "no conversations", conversations: [] as ImportedConversation[] },
    { case: "exactly one full piece", conversations: ["a", "b"].map(conversation) },
  ])("hands over a result with $case", async ({ conversations }) => {
    vi.stubGlobal("Worker", class {});
    const result: ImportResult = { conversations, skipped: 1, detectedPlatform: "unknown" };
    const worker = scriptedWorker(resultAnswers(result, 2));
    expect(await readChatExport(file(), () => {}, () => worker as unknown as Worker)).toEqual(result);
  });

  it("rejects when the summary counts conversations that never arrived", async () => {
    vi.stubGlobal("Worker", class {});
    const [first, , done] = resultAnswers({ conversations: ["a", "b", "c"].map(conversation), skipped: 0, detectedPlatform: "claude" }, 2);
    const worker = scriptedWorker([first, done]);
    await expect(readChatExport(file(), () => {}, () => worker as unknown as Worker)).rejects.toThrow("handed over 2 of 3 conversations");
    expect(worker.terminated).toBe(true);
  });

  it("rejects with the worker's message when the file cannot be read", async () => {
    vi.stubGlobal("Worker", class {});
    const worker = scriptedWorker([{ type: "error", message: "End of data reached (data length = 9, asked index = 30). Corrupted zip ?" }]);
    await expect(readChatExport(file(), () => {}, () => worker as unknown as Worker)).rejects.toThrow("Corrupted zip");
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
  ])("imports in the page when $case", async ({ factory }) => {
    vi.stubGlobal("Worker", class {});
    const result = await readChatExport(file(), () => {}, factory);
    expect(result.conversations.map((c) => c.id)).toEqual(["claude-u"]);
  });
});

describe("the import worker", () => {
  afterEach(() => vi.resetModules());

  it("answers progress, the conversations in pieces and a summary that read back as the in-page result", async () => {
    const posted: ExportWorkerAnswer[] = [];
    const scope = { onmessage: null as ((event: MessageEvent<ExportWorkerRequest>) => Promise<void>) | null, postMessage: (a: ExportWorkerAnswer) => posted.push(a) };
    vi.stubGlobal("self", scope);
    await import("./chatbot-export.worker");
    const many = Array.from({ length: 600 }, (_, i) => ({ uuid: `u${i}`, chat_messages: [{ sender: "human", text: `hi ${i}` }] }));
    const exportFile = new File([JSON.stringify(many)], "claude.json");
    await scope.onmessage!({ data: { file: exportFile } } as MessageEvent<ExportWorkerRequest>);
    const types = posted.map((answer) => answer.type);
    expect(types[0]).toBe("progress");
    expect(types.filter((type) => type === "conversations")).toHaveLength(3);
    expect(types.at(-1)).toBe("done");
    for (const answer of posted) if (answer.type === "conversations") expect(answer.conversations.length).toBeLessThanOrEqual(250);

    vi.stubGlobal("Worker", class {});
    const replay = scriptedWorker(posted);
    expect(await readChatExport(exportFile, () => {}, () => replay as unknown as Worker)).toEqual(await importChatExport(exportFile));
  });

  it("answers one error for a file it cannot read", async () => {
    const posted: ExportWorkerAnswer[] = [];
    const scope = { onmessage: null as ((event: MessageEvent<ExportWorkerRequest>) => Promise<void>) | null, postMessage: (a: ExportWorkerAnswer) => posted.push(a) };
    vi.stubGlobal("self", scope);
    await import("./chatbot-export.worker");
    await scope.onmessage!({ data: { file: new File(["not a zip"], "export.zip") } } as MessageEvent<ExportWorkerRequest>);
    expect(posted.filter((answer) => answer.type !== "progress")).toEqual([{ type: "error", message: expect.any(String) }]);
  });
});
