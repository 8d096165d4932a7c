// The Document Chat panel in the real browser against `velto --browser` and
// the Ollama stand-in as the embeddings backend: files dropped on the panel,
// a question answered with the retrieved passages, the "Docs" button in cloud
// mode before and after a backend appears, and the embedding model installed
// from the panel before the queued file is indexed.
import type { Page } from "@playwright/test";
import { installPromptText, PANEL_TEXTS, queuedFilesText, retrievedChunksLabel } from "../src/documents/panel_texts";
import { lastAnswerText, ollamaText, startAgentChat, TAGS, typeAndSend, type AgentChat } from "./agent_helpers";
import { expect, test } from "./fixtures";
import { handWrittenPdf } from "./pdf_fixture";

const EMBED = "nomic-embed-text";
// The "Docs" button's titles in cloud mode.
const DOCS_TITLES = {
  install: "Documents need the local embeddings engine. Click to install it.",
  local: "Document Chat (RAG). Files stay on this computer, only matching passages go to the cloud model.",
};
const WITH_EMBEDDINGS = { models: [...TAGS.models, { name: `${EMBED}:latest`, model: `${EMBED}:latest`, size: 274_000_000, digest: "e1", details: {} }] };

// Two pages of harbour notes, long enough for more than one passage.
const HARBOUR_PDF = handWrittenPdf([
  [
    "The harbour opens at six in the morning on weekdays.",
    "Fishing boats leave first and the ferry follows at seven.",
    "The harbour master keeps the tide tables in the office.",
    "Visitors may moor at the east pier for one night only.",
    "Fuel is sold at the north quay until noon each day.",
  ],
  [
    "The lighthouse was rebuilt after the storm of the old winter.",
    "Its lamp turns every twelve seconds and is seen far out.",
    "Repairs to the west breakwater start in the spring season.",
    "The harbour closes to visitors during the autumn regatta.",
    "Questions about berths go to the harbour office by letter.",
  ],
]);

interface DroppedFile {
  name: string;
  type: string;
  bytes: Buffer;
}

// Drops the files on the panel's drop zone, as a file manager would.
async function dropFiles(page: Page, files: DroppedFile[]): Promise<void> {
  const transfer = await page.evaluateHandle((list) => {
    const data = new DataTransfer();
    for (const file of list) data.items.add(new File([Uint8Array.from(atob(file.base64), (c) => c.charCodeAt(0))], file.name, { type: file.type }));
    return data;
  }, files.map((file) => ({ name: file.name, type: file.type, base64: file.bytes.toString("base64") })));
  await page.getByTestId("document-drop-zone").dispatchEvent("drop", { dataTransfer: transfer });
}

const panel = (page: Page) => page.getByTestId("document-chat-panel");
const docsButton = (page: Page) => page.getByTestId("docs-button");

async function embedRequests(run: AgentChat): Promise<Array<{ model: string; input: string[] }>> {
  return (await run.ollama.log()).filter((entry) => entry.path === "/api/embed").map((entry) => JSON.parse(entry.body ?? "{}"));
}

test("dropped files: the unsupported one is named, the PDF is indexed, and a question shows the retrieved passages", async ({ velto, page }, testInfo) => {
  let run: AgentChat | undefined;
  try {
    run = await startAgentChat(page, velto, { tags: WITH_EMBEDDINGS, embed: { models: [EMBED] }, chat: ollamaText("The harbour opens at six.") }, { agent: false });
    await docsButton(page).click();
    await expect(panel(page)).toBeVisible();
    await expect(panel(page)).toContainText(PANEL_TEXTS.noDocuments);

    await dropFiles(page, [
      { name: "notes.md", type: "text/markdown", bytes: Buffer.from("# Notes\n\nThese notes are in markdown, which the panel does not take.\n") },
      { name: "harbour.pdf", type: "application/pdf", bytes: HARBOUR_PDF },
    ]);
    await expect(panel(page).getByRole("alert")).toHaveText("Unsupported file type: .md");
    const row = panel(page).locator("li", { hasText: "harbour.pdf" });
    await expect(row).toBeVisible({ timeout: 30_000 });
    await expect(row).toContainText(/\d+ chunks/);
    await expect(panel(page).locator("li", { hasText: "notes.md" })).toHaveCount(0);
    const indexed = await embedRequests(run);
    expect(indexed.length).toBeGreaterThan(0);
    expect(indexed[0].model).toBe(EMBED);
    expect(indexed.flatMap((request) => request.input).join(" ")).toContain("The harbour opens at six in the morning");
    await expect(docsButton(page).getByTestId("docs-count")).toHaveText("1");
    await page.screenshot({ path: testInfo.outputPath("document-chat-documents.png") });

    await panel(page).getByRole("button", { name: PANEL_TEXTS.enable }).click();
    await expect(panel(page).getByRole("button", { name: PANEL_TEXTS.disable })).toBeVisible();
    await typeAndSend(page, "When does the harbour open?");
    await expect(lastAnswerText(page)).toHaveText("The harbour opens at six.", { timeout: 30_000 });

    const chunks = Number(((await row.textContent()) ?? "").match(/(\d+) chunks/)![1]);
    const list = panel(page).getByRole("button", { name: retrievedChunksLabel(Math.min(chunks, 5)) });
    await expect(list).toBeVisible();
    await list.click();
    const retrieved = panel(page).getByTestId("retrieved-chunk");
    await expect(retrieved).toHaveCount(chunks);
    await expect(retrieved.first()).toContainText("harbour.pdf");
    for (const badge of await retrieved.locator("[data-badge]").all()) {
      const score = Number(await badge.textContent());
      const expected = score > 0.8 ? "green" : score > 0.6 ? "grey" : "red";
      await expect(badge).toHaveAttribute("data-badge", expected);
    }
    await expect(retrieved.first().locator("[data-badge]")).toHaveAttribute("data-badge", "green");
    // The model was asked with the passages.
    const [question] = (await run.ollama.chats()).slice(-1);
    expect(JSON.stringify(question.messages)).toContain("The harbour opens at six in the morning");
    await page.screenshot({ path: testInfo.outputPath("document-chat-retrieved.png") });
  } finally {
    await run?.finish();
  }
});

test('cloud mode: the "Docs" button is dimmed without an embeddings lane and resolves again at once on "kh-models-refresh"', async ({ velto, page }, testInfo) => {
  let run: AgentChat | undefined;
  try {
    // Ollama answers, but without the embedding model: no lane yet.
    run = await startAgentChat(page, velto, { tags: TAGS }, { agent: false, settings: { appMode: "cloud" }, pickModel: false });
    await expect(docsButton(page)).toHaveAttribute("data-needs-setup", "true", { timeout: 20_000 });
    await expect(docsButton(page)).toHaveAttribute("title", DOCS_TITLES.install);
    await expect(docsButton(page)).toHaveClass(/opacity-50/);
    await page.screenshot({ path: testInfo.outputPath("docs-button-needs-setup.png") });

    // The one automatic retry 3 s later has asked again and found nothing.
    const tagsAsked = async () => (await run!.ollama.log()).filter((entry) => entry.path === "/api/tags").length;
    await expect.poll(tagsAsked, { timeout: 15_000 }).toBeGreaterThanOrEqual(2);
    const before = await tagsAsked();

    // The embedding model appears; only the refresh event asks again.
    run.ollama.setScript({ tags: WITH_EMBEDDINGS });
    await page.evaluate(() => window.dispatchEvent(new Event("kh-models-refresh")));
    await expect(docsButton(page)).not.toHaveAttribute("data-needs-setup", "true", { timeout: 5_000 });
    await expect(docsButton(page)).toHaveAttribute("title", DOCS_TITLES.local);
    expect(await tagsAsked()).toBeGreaterThan(before);
  } finally {
    await run?.finish();
  }
});

test('without the embedding model, the panel asks to install it and "Download" pulls it with progress, then indexes the queued file', async ({ velto, page }, testInfo) => {
  let run: AgentChat | undefined;
  try {
    const progress = (completed: number) => JSON.stringify({ status: "downloading sha256:e1", digest: "sha256:e1", total: 4_000_000, completed }) + "\n";
    run = await startAgentChat(
      page,
      velto,
      {
        tags: TAGS,
        embed: { models: [EMBED] },
        pull: {
          pieces: [JSON.stringify({ status: "pulling manifest" }) + "\n", progress(1_000_000), progress(2_000_000), progress(4_000_000), JSON.stringify({ status: "success" }) + "\n"],
          gap_ms: 1_500,
        },
      },
      { agent: false },
    );
    await docsButton(page).click();
    const prompt = panel(page).getByTestId("embedding-install-prompt");
    await expect(prompt).toContainText(PANEL_TEXTS.installTitle, { timeout: 20_000 });
    await expect(prompt).toContainText(installPromptText(EMBED));

    await dropFiles(page, [{ name: "berths.txt", type: "text/plain", bytes: Buffer.from("Berths at the east pier are free for one night. Longer stays are booked at the harbour office.\n") }]);
    await expect(prompt).toContainText(queuedFilesText(1));
    await expect(panel(page).locator("li", { hasText: "berths.txt" })).toHaveCount(0);
    await page.screenshot({ path: testInfo.outputPath("document-chat-install-prompt.png") });

    await prompt.getByRole("button", { name: PANEL_TEXTS.download }).click();
    const pulling = panel(page).getByTestId("embedding-pull-progress");
    await expect(pulling).toContainText("Downloading nomic-embed-text…", { timeout: 20_000 });
    await expect(pulling.getByRole("progressbar")).toHaveAttribute("aria-valuenow", /^(25|50|100)$/);
    await page.screenshot({ path: testInfo.outputPath("document-chat-pull-progress.png") });

    await expect(panel(page).locator("li", { hasText: "berths.txt" })).toBeVisible({ timeout: 30_000 });
    await expect(pulling).toHaveCount(0);
    await expect(prompt).toHaveCount(0);
    const pulls = (await run.ollama.log()).filter((entry) => entry.path === "/api/pull");
    expect(pulls).toHaveLength(1);
    expect(pulls[0].body).toContain(`"${EMBED}"`);
    const indexed = await embedRequests(run);
    expect(indexed.flatMap((request) => request.input).join(" ")).toContain("Berths at the east pier");
  } finally {
    await run?.finish();
  }
});
