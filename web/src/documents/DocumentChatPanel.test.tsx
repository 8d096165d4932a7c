import { act } from "react";
import { createRoot, type Root } from "react-dom/client";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { enqueueApproval, drainApprovals } from "../agent/approval_queue";
import { resetBridgeForTests } from "../bridge/backend";
import { installFakeShell, type FakeShell } from "../bridge/test_shell";
import { resetLaneForTests, runInLane } from "../chat/lane";
import { useChatStore } from "../chat/store";
import { conv } from "../chat/store/test_fixtures";
import { ComposerNotices } from "../chat/view/ComposerNotices";
import { useHintStore } from "../hints";
import { DocumentChatPanel, takeFiles } from "./DocumentChatPanel";
import { useRagStore } from "./rag_store";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

let root: Root;
let host: HTMLDivElement;
let shell: FakeShell;

beforeEach(() => {
  host = document.createElement("div");
  document.body.appendChild(host);
  root = createRoot(host);
  // No embeddings backend answers: the panel's readiness check fails quietly.
  shell = installFakeShell({ bundled_embed_status: () => ({ running: false }), proxy_localhost: () => Promise.reject("connection refused") });
  useRagStore.setState({ documents: {}, chunks: [], ragEnabled: {}, lastRetrievedChunks: [], embeddingInstallPrompt: null, embeddingQueuedFiles: [], pullingEmbeddingModel: false, retrievalError: null });
  useHintStore.getState().clear();
});
afterEach(() => {
  act(() => root.unmount());
  host.remove();
  shell.uninstall();
  resetBridgeForTests();
  resetLaneForTests();
});

const file = (name: string) => new File(["x"], name);
const render = async (node: React.ReactNode) => {
  await act(async () => root.render(node));
};

describe("drop zone order", () => {
  it.each([
    { names: ["notes.md", "report.pdf"], fails: [], error: "Unsupported file type: .md", uploaded: ["report.pdf"] },
    { names: ["notes.md", "report.pdf"], fails: ["report.pdf"], error: "report.pdf broke", uploaded: ["report.pdf"] },
    { names: ["a.PDF", "b.docx", "c.txt"], fails: [], error: null, uploaded: ["a.PDF", "b.docx", "c.txt"] },
    { names: ["a.txt", "b.exe"], fails: ["a.txt"], error: "Unsupported file type: .exe", uploaded: ["a.txt"] },
  ] as Array<{ names: string[]; fails: string[]; error: string | null; uploaded: string[] }>)("$names with failures $fails", async ({ names, fails, error, uploaded }) => {
    const seen: string[] = [];
    const result = await takeFiles(names.map(file), async (f) => {
      seen.push(f.name);
      if (fails.includes(f.name)) throw new Error(`${f.name} broke`);
    });
    expect(result).toBe(error);
    expect(seen).toEqual(uploaded);
  });
});

describe("document chat panel", () => {
  it("asks for a conversation first", async () => {
    await render(<DocumentChatPanel conversationId={null} onClose={() => undefined} />);
    expect(host.textContent).toContain("Start a conversation first");
    expect(host.textContent).toContain("Document chat will be available once a conversation is active.");
  });

  it("shows the install prompt with the queue, and the retrieved chunks with their badges", async () => {
    useRagStore.setState({
      documents: { c1: [{ id: "d1", name: "guide.pdf", type: "pdf", size: 1, addedAt: 1, chunkCount: 4 }] },
      ragEnabled: { c1: true },
      chunksLoaded: true,
      embeddingInstallPrompt: { conversationId: "c1", message: "" },
      embeddingQueuedFiles: [file("q.txt")],
      lastRetrievedChunks: [
        { id: "k1", documentId: "d1", content: "y".repeat(90), embedding: [], index: 0, score: 0.8, vectorScore: 0, keywordScore: 0 },
        { id: "k2", documentId: "gone", content: "short", embedding: [], index: 1, score: 0.95, vectorScore: 0, keywordScore: 0 },
      ],
    });
    await render(<DocumentChatPanel conversationId="c1" onClose={() => undefined} />);
    expect(host.textContent).toContain("Embedding model needed");
    expect(host.textContent).toContain("Document Chat needs nomic-embed-text (274 MB). One-time download.");
    expect(host.textContent).toContain("1 file queued, they will index after install.");
    expect(host.textContent).toContain("4 chunks");
    expect(host.querySelector('[title="Disable RAG (keeps files)"]')).not.toBeNull();
    const toggle = [...host.querySelectorAll("button")].find((button) => button.textContent === "Retrieved Chunks (2)")!;
    await act(async () => toggle.click());
    const entries = [...host.querySelectorAll('[data-testid="retrieved-chunk"]')];
    expect(entries.map((entry) => entry.querySelector("[data-badge]")?.getAttribute("data-badge"))).toEqual(["grey", "green"]);
    expect(entries[0].textContent).toContain(`0.800guide.pdf${"y".repeat(80)}...`);
    expect(entries[1].textContent).toContain("0.950Unknownshort");
    expect(host.textContent).toContain("Embedding: nomic-embed-text");
  });
});

describe("composer notices", () => {
  it("hides the chat-file hints on the coding surface and opens the panel from the documents hint", async () => {
    const hints = useHintStore.getState();
    hints.show({ id: "file-cut", text: "Only part of the attached text reached the model.", ton: "ruhig" });
    hints.show({ id: "document-belongs-in-docs", text: "This looks like a document.", ton: "ruhig" });
    hints.show({ id: "image-attach", text: "The image could not be attached.", ton: "error" });
    let opened = 0;
    await render(<ComposerNotices conversationId="c1" codingSurface onOpenDocuments={() => (opened += 1)} />);
    expect(host.querySelector('[data-testid="hint-file-cut"]')).toBeNull();
    expect(host.querySelector('[data-testid="hint-document-belongs-in-docs"]')).toBeNull();
    expect(host.querySelector('[data-testid="hint-image-attach"]')).not.toBeNull();

    await render(<ComposerNotices conversationId="c1" onOpenDocuments={() => (opened += 1)} />);
    const open = [...host.querySelectorAll("button")].find((button) => button.textContent === "Open Documents")!;
    await act(async () => open.click());
    expect(opened).toBe(1);
    expect(useHintStore.getState().notices.map((notice) => notice.id)).toEqual(["file-cut", "image-attach"]);
  });

  it("dismisses the conversation's hints when another conversation becomes active", () => {
    useChatStore.setState({ conversations: [conv([], { id: "a" }), conv([], { id: "b" })], activeConversationId: "a" });
    const hints = useHintStore.getState();
    for (const id of ["agent-outside-workspace", "agent-for-local-files", "binary-summary-only", "file-cut", "image-attach"]) {
      hints.show({ id, text: id, ton: "ruhig" });
    }
    useChatStore.setState({ activeConversationId: "b" });
    expect(useHintStore.getState().notices.map((notice) => notice.id)).toEqual(["image-attach"]);
  });

  it("reads the lane wait of the third queued turn, and names the conversation an approval holds", async () => {
    useChatStore.setState({ conversations: [conv([], { id: "holder", title: "Fix build" }), conv([], { id: "q1" }), conv([], { id: "q2" }), conv([], { id: "q3" })], activeConversationId: "q3" });
    let release!: () => void;
    const held = new Promise<void>((resolve) => (release = resolve));
    const runs = [runInLane({ conversationId: "holder", lane: "local" }, () => held)];
    for (const id of ["q1", "q2", "q3"]) runs.push(runInLane({ conversationId: id, lane: "local" }, () => undefined));
    await render(<ComposerNotices conversationId="q3" />);
    expect(host.querySelector('[data-testid="lane-wait"]')?.textContent).toBe("Waiting for the local model to finish another answer. 2 more chats ahead of this one.");

    await act(async () =>
      enqueueApproval("holder", { toolCall: { id: "t1", name: "shell_execute", arguments: {} }, resolve: () => undefined } as unknown as Parameters<typeof enqueueApproval>[1]),
    );
    expect(host.querySelector('[data-testid="lane-wait"]')?.textContent).toBe(
      'Waiting: "Fix build" is holding the local model while it waits for your approval. 2 more chats ahead of this one.',
    );
    await act(async () => {
      drainApprovals("holder");
      release();
      await Promise.all(runs);
    });
    expect(host.querySelector('[data-testid="lane-wait"]')).toBeNull();
  });
});
