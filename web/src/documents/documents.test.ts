import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { execFileSync } from "node:child_process";
import { mkdtempSync, readFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import type { Standin } from "../testing/standin";
import { freshBrowserState, installEmbeddingShell, ollamaLog, startEmbeddingStandin, uninstallShell } from "../testing/memory_standin";
import { chunkText, cutLongPiece } from "./chunking";
import { scoreChunks } from "./retrieval";
import type { DocumentChunk } from "./types";

vi.setConfig({ testTimeout: 30_000, hookTimeout: 60_000 });

let ollama: Standin;
let folder: string;
beforeAll(async () => {
  folder = mkdtempSync(join(tmpdir(), "documents-"));
  ollama = await startEmbeddingStandin();
});
afterAll(async () => {
  await ollama?.stop();
});

beforeEach(() => {
  freshBrowserState();
  vi.spyOn(console, "log").mockImplementation(() => {});
  vi.spyOn(console, "warn").mockImplementation(() => {});
});
afterEach(() => {
  uninstallShell();
  vi.restoreAllMocks();
});

describe("chunking", () => {
  const sentence = (n: number, length: number) => `S${n} ` + "w".repeat(length - 4) + ".";
  const run = "x".repeat(3000);

  it.each([
    { name: "empty text", text: "", expected: [] as string[] },
    { name: "tiny pieces are dropped", text: "Too short.", expected: [] },
    { name: "sentences join while the chunk stays within 500", text: "First sentence is here, long enough. Second one follows it! Third asks why?", expected: ["First sentence is here, long enough. Second one follows it! Third asks why?"] },
    { name: "a dot inside a word is no sentence end", text: "Version 3.0.11 shipped today with fixes.", expected: ["Version 3.0.11 shipped today with fixes."] },
  ])("$name", ({ text, expected }) => {
    expect(chunkText(text)).toEqual(expected);
  });

  it("a full chunk closes and the next starts with its last 10 words", () => {
    const words = Array.from({ length: 60 }, (_, i) => `word${i}`).join(" ") + ".";
    const text = `${words} ${sentence(2, 300)}`;
    const chunks = chunkText(text);
    expect(chunks).toHaveLength(2);
    expect(chunks[0]).toBe(words);
    expect(chunks[1]).toBe(Array.from({ length: 10 }, (_, i) => `word${50 + i}`).join(" ") + ". " + sentence(2, 300));
  });

  it("a 3,000-character run without spaces is cut hard at 1,200; a long sentence at its last space past 600", () => {
    // The run is one "word", so each carried overlap is a whole 1,200-character piece.
    expect(chunkText(run).map((chunk) => chunk.length)).toEqual([1200, 1200, 1200, 1200, 1200, 600]);
    const spaced = "a".repeat(900) + " " + "b".repeat(500) + ".";
    expect(cutLongPiece(spaced).map((piece) => piece.length)).toEqual([900, 501]);
    const early = "a".repeat(500) + " " + "b".repeat(900);
    expect(cutLongPiece(early).map((piece) => piece.length)).toEqual([1200, 201]);
    for (const chunk of chunkText(`${run} ${sentence(1, 400)} ${run}`)) expect(chunk.length).toBeLessThanOrEqual(1200);
  });
});

describe("retrieval scores", () => {
  const chunk = (id: string, content: string, embedding: number[]): DocumentChunk => ({ id, documentId: "d", content, embedding, index: 0 });

  it("mixes 0.7 of the normalised cosine and 0.3 of the normalised BM25 where the two disagree", () => {
    const chunks = [
      chunk("vector", "completely unrelated words about gardening and soil", [1, 0]),
      chunk("keyword", "the invoice total is due on friday invoice", [0, 1]),
      chunk("both", "an invoice from the gardener", [0.8, 0.6]),
      chunk("mismatched", "invoice", [1, 0, 0]),
    ];
    const scored = scoreChunks("invoice", [1, 0], chunks);
    const byId = Object.fromEntries(scored.map((s) => [s.id, s]));
    expect(byId.mismatched.vectorScore).toBe(0);
    expect(byId.vector.keywordScore).toBe(0);
    const bestKeyword = Math.max(...scored.map((s) => s.keywordScore));
    for (const s of scored) expect(s.score).toBeCloseTo(0.7 * s.vectorScore + (0.3 * s.keywordScore) / bestKeyword, 10);
    expect(scored.map((s) => s.id)).toEqual(["both", "vector", ...scored.slice(2).map((s) => s.id)]);
    // Without a query vector the words alone rank.
    const wordsOnly = scoreChunks("invoice", [], chunks);
    expect(wordsOnly.every((s) => s.vectorScore === 0)).toBe(true);
    expect(wordsOnly[0].keywordScore).toBe(bestKeyword);
  });

  it("BM25 uses the idf of the chunks containing the word anywhere and exact word matches for frequency", () => {
    const chunks = [chunk("a", "cats cats", []), chunk("b", "cat", []), chunk("c", "dog", [])];
    const [top, ...rest] = scoreChunks("cat", [], chunks);
    // "cat" appears inside "cats" too (n = 2) but only "b" matches the word exactly.
    const idf = Math.log((3 - 2 + 0.5) / (2 + 0.5) + 1);
    const average = (2 + 1 + 1) / 3;
    expect(top.id).toBe("b");
    expect(top.keywordScore).toBeCloseTo((idf * 2.2) / (1 + 1.2 * (1 - 0.75 + (0.75 * 1) / average)), 10);
    expect(rest.map((s) => s.keywordScore)).toEqual([0, 0]);
  });
});

async function loadDocuments(ollamaUrl: string | null = ollama.url) {
  await installEmbeddingShell(ollamaUrl);
  const documents = await import("./index");
  return { ...documents, store: () => documents.useRagStore.getState() };
}

describe("extraction and indexing", () => {
  it("a DOCX written by python-docx comes back as its raw text; a damaged one names the file", async () => {
    const path = join(folder, "notes.docx");
    execFileSync("/usr/bin/python3", [
      "-c",
      "import docx, sys\nd = docx.Document()\nd.add_paragraph('Quarterly report')\nd.add_paragraph('Revenue grew by nine percent.')\nd.save(sys.argv[1])",
      path,
    ]);
    const { extractText } = await loadDocuments(null);
    const text = await extractText(new File([readFileSync(path)], "notes.docx"));
    expect(text.trim().split(/\n+/)).toEqual(["Quarterly report", "Revenue grew by nine percent."]);
    await expect(extractText(new File(["not a zip"], "broken.docx"))).rejects.toThrow(/^Failed to extract text from "broken\.docx": ./);
    expect(await extractText(new File(["plain words"], "readme.md"))).toBe("plain words");
  });

  it("indexing embeds every chunk in one call; empty text gives no chunks and no call", async () => {
    const { indexDocument } = await loadDocuments();
    const before = (await ollamaLog(ollama.url, "/api/embed")).length;
    const text = Array.from({ length: 40 }, (_, i) => `Sentence number ${i} talks about the harbour and its boats.`).join(" ");
    const { meta, chunks } = await indexDocument(new File([text], "Harbour.TXT"), "nomic-embed-text");
    const calls = (await ollamaLog(ollama.url, "/api/embed")).slice(before);
    expect(calls).toHaveLength(1);
    expect(JSON.parse(calls[0].body).input).toEqual(chunks.map((c) => c.content));
    expect(meta).toMatchObject({ name: "Harbour.TXT", type: "txt", size: text.length, chunkCount: chunks.length });
    expect(chunks.map((c) => c.index)).toEqual(chunks.map((_, i) => i));
    expect(chunks.every((c) => c.documentId === meta.id && c.embedding.length === 3)).toBe(true);
    expect(new Set(chunks.map((c) => c.id)).size).toBe(chunks.length);

    const empty = await indexDocument(new File([""], "empty.txt"), "nomic-embed-text");
    expect(empty.chunks).toEqual([]);
    expect(empty.meta.chunkCount).toBe(0);
    expect((await ollamaLog(ollama.url, "/api/embed")).length).toBe(before + 1);
  });

  it("retrieval falls back to keywords when the query cannot be embedded", async () => {
    const { retrieve } = await loadDocuments(null);
    const chunks = [
      { id: "1", documentId: "d1", content: "the harbour has boats", embedding: [1, 2, 3], index: 0 },
      { id: "2", documentId: "d2", content: "mountains and snow", embedding: [1, 2, 3], index: 0 },
    ];
    const { context, scoredChunks } = await retrieve("harbour", chunks, "nomic-embed-text", 1);
    expect(context).toEqual({ chunks: [chunks[0]], query: "harbour", documentIds: ["d1"] });
    expect(scoredChunks.map((s) => s.id)).toEqual(["1", "2"]);
  });
});

describe("document store", () => {
  const meta = (id: string, chunkCount = 2) => ({ id, name: `${id}.txt`, type: "txt", size: 10, addedAt: 1, chunkCount });
  const chunksOf = (documentId: string) =>
    [0, 1].map((index) => ({ id: `${documentId}-${index}`, documentId, content: `chunk ${index} of ${documentId}`, embedding: [index], index }));

  it("saves chunks per document, loads only what is missing, copies with new ids and deletes with the document", async () => {
    const { store, loadChunks, useRagStore } = await loadDocuments();
    store().addDocument("c1", meta("a"));
    store().addDocument("c1", meta("b"));
    await store().addChunks([...chunksOf("a"), ...chunksOf("b")]);
    expect(await loadChunks("a")).toEqual(chunksOf("a"));

    // A reload: only the persisted fields come back, chunks from the database.
    const saved = JSON.parse(localStorage.getItem("rag-store")!);
    expect(Object.keys(saved.state).sort()).toEqual(["documents", "embeddingModel", "ragEnabled"]);
    useRagStore.setState({ chunks: chunksOf("a") });
    await store().loadChunksFromDB("c1");
    expect(store().getConversationChunks("c1").map((c) => c.id).sort()).toEqual(["a-0", "a-1", "b-0", "b-1"]);
    expect(store().chunksLoaded).toBe(true);

    useRagStore.setState({ chunks: [] });
    store().setRagEnabled("c1", true);
    await store().copyConversation("c1", "c2");
    const copies = store().documents.c2;
    expect(copies.map((d) => d.name)).toEqual(["a.txt", "b.txt"]);
    expect(copies.some((d) => d.id === "a" || d.id === "b")).toBe(false);
    expect(store().ragEnabled.c2).toBe(true);
    const copied = store().getConversationChunks("c2");
    expect(copied.map((c) => c.content).sort()).toEqual([...chunksOf("a"), ...chunksOf("b")].map((c) => c.content).sort());
    expect(await loadChunks(copies[0].id)).toHaveLength(2);

    await store().removeDocument("c1", "a");
    expect(await loadChunks("a")).toEqual([]);
    expect(await loadChunks("b")).toHaveLength(2);
    await store().removeConversation("c2");
    expect(store().documents.c2).toBeUndefined();
    expect(await loadChunks(copies[1].id)).toEqual([]);
  });

  it("database failures are logged, keep chunks usable and still mark chunks as loaded", async () => {
    const errors = vi.spyOn(console, "error").mockImplementation(() => {});
    const { store } = await loadDocuments();
    const logged = () => errors.mock.calls.map(([line]) => JSON.parse(String(line)).msg as string);
    store().addDocument("c1", meta("a"));
    const put = vi.spyOn(IDBObjectStore.prototype, "put").mockImplementation(() => {
      throw new Error("disk full");
    });
    await store().addChunks(chunksOf("a"));
    put.mockRestore();
    expect(store().getConversationChunks("c1")).toHaveLength(2);
    store().addDocument("c1", meta("b"));
    const get = vi.spyOn(IDBObjectStore.prototype, "get").mockImplementation(() => {
      throw new Error("unreadable");
    });
    await store().loadChunksFromDB("c1");
    await store().copyConversation("c9-missing", "c10");
    get.mockRestore();
    expect(store().chunksLoaded).toBe(true);
    const del = vi.spyOn(IDBObjectStore.prototype, "delete").mockImplementation(() => {
      throw new Error("locked");
    });
    await store().removeDocument("c1", "a");
    del.mockRestore();
    expect(logged()).toEqual(["Failed to save chunks to IndexedDB", "Failed to load chunks from IndexedDB", "Failed to delete chunks from IndexedDB"]);
  });

  it("switching document chat off clears the retrieval error", async () => {
    const { store } = await loadDocuments(null);
    store().setRetrievalError("Embedding failed");
    store().setRagEnabled("c1", true);
    expect(store().retrievalError).toBe("Embedding failed");
    store().setRagEnabled("c1", false);
    expect(store().retrievalError).toBeNull();
  });
});
