import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { laneWaitText } from "../chat/view/composer_notice_texts";
import {
  LANE_RETRY_MS,
  docsAvailability,
  resetLaneWatchForTests,
  subscribeEmbeddingLane,
  type EmbeddingLane,
} from "./embedding_lane";
import { chunkPreview, clearAllQuestion, pullStatusLine, queuedFilesText, scoreBadge } from "./panel_texts";

describe("lane watch", () => {
  let answers: EmbeddingLane[];
  let asked: number;
  beforeEach(() => {
    vi.useFakeTimers();
    asked = 0;
    answers = [];
    resetLaneWatchForTests(async () => {
      asked += 1;
      return answers.shift() ?? { lane: "none", endpoint: null };
    });
  });
  afterEach(() => {
    resetLaneWatchForTests();
    vi.useRealTimers();
  });

  it("retries a 'none' once after 3 s, and only again for the next first subscriber", async () => {
    const seen: Array<string | null> = [];
    const leave = subscribeEmbeddingLane((lane) => seen.push(lane?.lane ?? null));
    const second = subscribeEmbeddingLane(() => undefined);
    await vi.advanceTimersByTimeAsync(0);
    expect(asked).toBe(1);
    await vi.advanceTimersByTimeAsync(LANE_RETRY_MS - 1);
    expect(asked).toBe(1);
    await vi.advanceTimersByTimeAsync(1);
    expect(asked).toBe(2);
    await vi.advanceTimersByTimeAsync(LANE_RETRY_MS * 5);
    expect(asked).toBe(2);
    expect(seen).toEqual(["none", "none"]);
    leave();
    second();

    subscribeEmbeddingLane(() => undefined);
    await vi.advanceTimersByTimeAsync(0);
    expect(asked).toBe(3);
    await vi.advanceTimersByTimeAsync(LANE_RETRY_MS);
    expect(asked).toBe(4);
  });

  it("keeps one resolution in flight and re-resolves at once on kh-models-refresh", async () => {
    answers = [{ lane: "ollama-local", endpoint: null }, { lane: "bundled", endpoint: null }];
    const seen: Array<string | null> = [];
    subscribeEmbeddingLane((lane) => seen.push(lane?.lane ?? null));
    subscribeEmbeddingLane(() => undefined);
    await vi.advanceTimersByTimeAsync(0);
    expect(asked).toBe(1);
    window.dispatchEvent(new Event("kh-models-refresh"));
    await vi.advanceTimersByTimeAsync(0);
    expect(asked).toBe(2);
    expect(seen).toEqual(["ollama-local", null, "bundled"]);
  });

  it("stops the retry when the last subscriber leaves", async () => {
    const leave = subscribeEmbeddingLane(() => undefined);
    await vi.advanceTimersByTimeAsync(0);
    leave();
    await vi.advanceTimersByTimeAsync(LANE_RETRY_MS * 2);
    expect(asked).toBe(1);
  });

  it("counts a failed resolution as none", async () => {
    resetLaneWatchForTests(async () => {
      throw new Error("backend gone");
    });
    const seen: EmbeddingLane[] = [];
    subscribeEmbeddingLane((lane) => lane && seen.push(lane));
    await vi.advanceTimersByTimeAsync(0);
    expect(seen).toEqual([{ lane: "none", endpoint: null }]);
  });
});

describe("docs availability", () => {
  it.each([
    { cloud: false, lane: { lane: "none", endpoint: null }, needsSetup: false, title: "Document Chat (RAG)" },
    { cloud: true, lane: null, needsSetup: false, title: "Document Chat (RAG)" },
    { cloud: true, lane: { lane: "none", endpoint: null }, needsSetup: true, title: "Documents need the local embeddings engine. Click to install it." },
    {
      cloud: true,
      lane: { lane: "ollama-remote", endpoint: "http://gpu-box:11434" },
      needsSetup: false,
      title: "Document Chat (RAG). Indexing runs on http://gpu-box:11434, so whole documents are sent there. Matching passages then go to the cloud model.",
    },
    {
      cloud: true,
      lane: { lane: "ollama-remote", endpoint: null },
      needsSetup: false,
      title: "Document Chat (RAG). Indexing runs on your configured Ollama host, so whole documents are sent there. Matching passages then go to the cloud model.",
    },
    { cloud: true, lane: { lane: "bundled", endpoint: null }, needsSetup: false, title: "Document Chat (RAG). Files stay on this computer, only matching passages go to the cloud model." },
    { cloud: true, lane: { lane: "ollama-local", endpoint: null }, needsSetup: false, title: "Document Chat (RAG). Files stay on this computer, only matching passages go to the cloud model." },
  ] as Array<{ cloud: boolean; lane: EmbeddingLane | null; needsSetup: boolean; title: string }>)(
    "cloud $cloud, lane $lane.lane",
    ({ cloud, lane, needsSetup, title }) => {
      expect(docsAvailability(cloud, lane)).toMatchObject({ visible: true, enabled: true, needsSetup, title });
    },
  );
});

describe("panel texts", () => {
  it.each([
    [0.81, "green"],
    [0.8, "grey"],
    [0.61, "grey"],
    [0.6, "red"],
    [0.1, "red"],
  ] as const)("score %d gets the %s badge", (score, badge) => {
    expect(scoreBadge(score)).toBe(badge);
  });

  it("counts documents, queued files and cuts long chunks", () => {
    expect(clearAllQuestion(1)).toBe("Remove all 1 document from this chat? This cannot be undone.");
    expect(clearAllQuestion(3)).toBe("Remove all 3 documents from this chat? This cannot be undone.");
    expect(queuedFilesText(1)).toBe("1 file queued, they will index after install.");
    expect(queuedFilesText(2)).toBe("2 files queued, they will index after install.");
    expect(chunkPreview("a".repeat(80))).toBe("a".repeat(80));
    expect(chunkPreview("a".repeat(81))).toBe(`${"a".repeat(80)}...`);
  });

  it.each([
    ["downloading sha256:abc", "Downloading nomic-embed-text…"],
    ["success", "Almost done…"],
    ["verifying sha256 digest", "verifying sha256 digest"],
    [undefined, "Preparing pull…"],
  ])("pull status %j", (status, line) => {
    expect(pullStatusLine(status)).toBe(line);
  });
});

describe("lane-wait texts", () => {
  it.each([
    [{ waiting: false, position: 2 }, null],
    [{ waiting: true, position: 1 }, "Waiting for the local model to finish another answer."],
    [{ waiting: true, position: 2 }, "Waiting for the local model to finish another answer. 1 more chat ahead of this one."],
    [{ waiting: true, position: 3 }, "Waiting for the local model to finish another answer. 2 more chats ahead of this one."],
    [{ waiting: true, position: 1, heldByApproval: true, holderTitle: "Fix build" }, 'Waiting: "Fix build" is holding the local model while it waits for your approval.'],
    [
      { waiting: true, position: 2, heldByApproval: true, holderTitle: null },
      "Waiting: another conversation is holding the local model while it waits for your approval. 1 more chat ahead of this one.",
    ],
  ])("%o", (wait, text) => {
    expect(laneWaitText(wait)).toBe(text);
  });
});
