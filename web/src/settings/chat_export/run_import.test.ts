// The page side of the worker: its answers, its end, and the in-page import
// when the worker cannot start or does not load.
import { afterEach, describe, expect, it, vi } from "vitest";
import { readChatExport } from "./run_import";
import type { ImportProgress } from "./types";
import type { ExportWorkerAnswer } from "./worker_messages";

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
  it("passes the worker's progress on, answers its result and ends it", async () => {
    vi.stubGlobal("Worker", class {});
    const result = { conversations: [], skipped: 3, detectedPlatform: "unknown" as const };
    const worker = scriptedWorker([{ type: "progress", progress: { stage: "reading", done: 0, total: 1 } }, { type: "done", result }]);
    const progress: ImportProgress[] = [];
    expect(await readChatExport(file(), (p) => progress.push(p), () => worker as unknown as Worker)).toEqual(result);
    expect(progress).toEqual([{ stage: "reading", done: 0, total: 1 }]);
    expect(worker.posted[0]).toEqual({ file: expect.any(File) });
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
