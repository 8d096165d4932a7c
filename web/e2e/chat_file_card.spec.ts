// A file card in a real chat answer: the model's "file:report.pdf" block is
// built in the page when "Download" is pressed, handed to the host's save
// dialog (scripted here) and read back from disk by poppler.
import { execFileSync } from "node:child_process";
import { existsSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { lastAnswer, ollamaText, startAgentChat, typeAndSend, type AgentChat } from "./agent_helpers";
import { expect, test } from "./fixtures";

const REPORT = ["```file:report.pdf", "# Harbour report", "", "The ferry leaves at **six**.", "", "| Boat | Seats |", "|---|---|", "| Gull | 40 |", "```"].join("\n");

test("“Download” on a PDF card saves the built file where the dialog points, and poppler reads its words", async ({ velto, page }) => {
  const folder = mkdtempSync(join(tmpdir(), "velto-file-card-"));
  const target = join(folder, "chosen report.pdf");
  const answers = join(folder, "answers.jsonl");
  writeFileSync(answers, `${JSON.stringify(target)}\n`);
  let run: AgentChat | undefined;
  try {
    run = await startAgentChat(page, velto, { chat: ollamaText(`Here is your report:\n\n${REPORT}\n`) }, { agent: false, env: { KH_DIALOG_ANSWERS: answers } });
    await typeAndSend(page, "Write the harbour report as a PDF");
    const card = lastAnswer(page).locator(".md-file-card");
    await expect(card).toBeVisible({ timeout: 30_000 });
    await expect(card.locator(".md-file-name")).toHaveText("report.pdf");
    // Nothing is written before the dialog.
    expect(existsSync(target)).toBe(false);

    const download = card.getByRole("button", { name: "Download", exact: true });
    await download.click();
    await expect.poll(() => existsSync(target), { timeout: 30_000 }).toBe(true);
    await expect(download).toBeEnabled();
    await expect(card.locator(".md-file-status")).toHaveText("");

    const words = execFileSync("pdftotext", ["-layout", target, "-"], { encoding: "utf8" }).replace(/[ \t]+/g, " ");
    for (const expected of ["Harbour report", "The ferry leaves at six.", "Boat Seats", "Gull 40"]) expect(words).toContain(expected);
    expect(execFileSync("pdfinfo", [target], { encoding: "utf8" })).toMatch(/^Title:\s+Harbour report$/m);
  } finally {
    await run?.finish();
    rmSync(folder, { recursive: true, force: true });
  }
});
