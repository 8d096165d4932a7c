// The research paper finder: Semantic Scholar's public paper search, cards
// with https links only, and a summary written from the abstracts alone.
import { h, safeLink } from "../page/dom";
import type { AppServices } from "./chat_app";
import { modelChooser } from "./model_chooser";
import { renderMarkdown } from "./markdown";
import type { CloneApp } from "./registry";

export const PAPER_SEARCH = "https://api.semanticscholar.org/graph/v1/paper/search";
const FIELDS = "title,year,venue,citationCount,abstract,url,openAccessPdf,authors";

export interface Paper {
  title?: string;
  year?: number;
  venue?: string;
  citationCount?: number;
  abstract?: string | null;
  url?: string;
  openAccessPdf?: { url?: string } | null;
  authors?: Array<{ name?: string }>;
}

export async function searchPapers(question: string, doFetch: typeof fetch = fetch, signal?: AbortSignal): Promise<Paper[]> {
  const address = `${PAPER_SEARCH}?query=${encodeURIComponent(question)}&limit=8&fields=${FIELDS}`;
  const response = await doFetch(address, { signal });
  if (response.status === 429) throw new Error("The paper search is busy right now. Wait a few seconds and try again.");
  if (!response.ok) throw new Error(`The paper search did not answer (${response.status}). Try again in a moment.`);
  const body = (await response.json().catch(() => ({}))) as { data?: Paper[] };
  return Array.isArray(body.data) ? body.data : [];
}

export function authorLine(paper: Paper): string {
  const names = (paper.authors ?? []).map((a) => a.name ?? "").filter(Boolean);
  return names.length > 4 ? `${names.slice(0, 4).join(", ")} et al.` : names.join(", ");
}

const httpsOnly = (address: unknown) => (typeof address === "string" && address.startsWith("https://") ? address : null);

export function abstractsPrompt(papers: Paper[]): string {
  return papers
    .map((p, i) => `[${i + 1}] ${p.title ?? ""} (${p.year ?? "n.d."})\n${p.abstract ?? ""}`)
    .join("\n\n")
    .slice(0, 12000);
}

export function papersApp(s: AppServices): CloneApp {
  return {
    id: "papers",
    name: "Research paper finder",
    about: "Find research papers on a question and get a summary from their abstracts.",
    group: "Research and notes",
    open(into, ctx) {
      const question = h("input", { type: "text", maxlength: 300, placeholder: "What do you want to read about?", "aria-label": "Question" }) as HTMLInputElement;
      const model = modelChooser(s.chat, s.storage, "velto-tool-model");
      const status = h("p", { className: "status", role: "status" });
      const cards = h("div", { className: "papers" });
      const summary = h("div", { className: "answer" });
      const go = h("button", { type: "button", className: "generate" }, "Find papers");
      go.addEventListener("click", async () => {
        const q = question.value.trim();
        if (!q) return void (status.textContent = 'Fill in "Question" first.');
        cards.replaceChildren();
        summary.replaceChildren();
        status.textContent = "Searching...";
        let papers: Paper[];
        try {
          papers = await searchPapers(q, s.fetch, ctx.signal);
        } catch (error) {
          if (!ctx.signal.aborted) status.textContent = error instanceof Error ? error.message : String(error);
          return;
        }
        if (!papers.length) return void (status.textContent = "No papers found. Try different words.");
        status.textContent = "";
        cards.replaceChildren(
          ...papers.map((p, i) =>
            h(
              "article",
              { className: "card" },
              h("h4", {}, `[${i + 1}] ${p.title ?? ""}`),
              h("p", { className: "muted-line" }, [authorLine(p), p.year, p.venue, `${p.citationCount ?? 0} citations`].filter(Boolean).join(" · ")),
              p.abstract ? h("details", {}, h("summary", {}, "Abstract"), h("p", {}, p.abstract)) : null,
              h("div", { className: "links" }, httpsOnly(p.url) ? safeLink(p.url, "Open paper") : null, httpsOnly(p.openAccessPdf?.url) ? safeLink(p.openAccessPdf!.url, "Free PDF") : null),
            ),
          ),
        );
        const withAbstracts = papers.filter((p) => p.abstract);
        if (!withAbstracts.length || !model.value) return;
        status.textContent = "Reading the abstracts...";
        try {
          const text = await s.chat.stream(
            model.value,
            [
              { role: "system", content: "Summarise what these papers found, using only their abstracts. Cite papers by their number like [2]." },
              { role: "user", content: `Question: ${q}\n\n${abstractsPrompt(papers)}` },
            ],
            (soFar) => (summary.innerHTML = renderMarkdown(soFar)),
            ctx.signal,
          );
          summary.innerHTML = renderMarkdown(text || "(no result)");
          status.textContent = "";
        } catch (error) {
          if (!ctx.signal.aborted) status.textContent = error instanceof Error ? error.message : String(error);
        }
      });
      into.append(h("div", { className: "key-row" }, question, model, go), status, cards, summary);
    },
  };
}
