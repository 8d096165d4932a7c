// Web sources for the chat clones and the answer engine: Brave Search through
// the relay when the user has a Brave key, else Wikipedia.
import type { Relay } from "../page/relay";

export const WIKIPEDIA_API = "https://en.wikipedia.org/w/api.php";
export const MAX_SOURCES = 6;

export interface WebSource {
  title: string;
  url: string;
  text: string;
  site: string;
}

function hostOf(address: string): string {
  try {
    return new URL(address).hostname.replace(/^www\./, "");
  } catch {
    return "";
  }
}

function stripMarkup(text: unknown): string {
  return String(text ?? "").replace(/<[^>]*>/g, "").replace(/&quot;/g, '"').replace(/&#39;/g, "'").replace(/&amp;/g, "&").trim();
}

export function wikipediaQuery(question: string): string {
  const params = new URLSearchParams({
    action: "query",
    generator: "search",
    gsrsearch: question,
    gsrlimit: "6",
    prop: "extracts|info",
    exintro: "1",
    explaintext: "1",
    exlimit: "6",
    exchars: "700",
    inprop: "url",
    format: "json",
    origin: "*",
  });
  return `${WIKIPEDIA_API}?${params}`;
}

export async function wikipediaSources(question: string, doFetch: typeof fetch = fetch, signal?: AbortSignal): Promise<WebSource[]> {
  let body: { query?: { pages?: Record<string, { index?: number; title?: string; extract?: string; fullurl?: string }> } };
  try {
    const response = await doFetch(wikipediaQuery(question), { signal });
    if (!response.ok) throw new Error(String(response.status));
    body = await response.json();
  } catch (error) {
    if (signal?.aborted) throw error;
    throw new Error("Wikipedia did not answer. Try again in a moment.");
  }
  return Object.values(body.query?.pages ?? {})
    .filter((page) => typeof page.extract === "string" && page.extract.trim() && typeof page.fullurl === "string")
    .sort((a, b) => (a.index ?? 0) - (b.index ?? 0))
    .slice(0, MAX_SOURCES)
    .map((page) => ({ title: page.title ?? "", url: page.fullurl!, text: page.extract!.trim(), site: hostOf(page.fullurl!) }));
}

export async function braveSources(relay: Relay, question: string): Promise<WebSource[]> {
  const answer = await relay.call("brave", `/res/v1/web/search?q=${encodeURIComponent(question)}&count=7`);
  const results = ((answer.web as { results?: unknown[] } | undefined)?.results ?? []) as Array<{ title?: unknown; description?: unknown; url?: unknown }>;
  return results
    .filter((r) => typeof r.url === "string")
    .slice(0, MAX_SOURCES)
    .map((r) => ({ title: stripMarkup(r.title), url: String(r.url), text: stripMarkup(r.description), site: hostOf(String(r.url)) }));
}

/** The sources as the system prompt carries them, with the citing rule. */
export function sourcesPrompt(sources: WebSource[]): string {
  const lines = sources.map((s, i) => `[${i + 1}] ${s.title} (${s.site})\n${s.text.slice(0, 700)}`);
  return `Sources:\n${lines.join("\n\n")}\n\nCite the sources inline like [1].`;
}
