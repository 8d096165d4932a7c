// Links an answer presents that no message of the run contained.
const LINK = /https?:\/\/[^\s)\]>"'`]+/gi;

export function normaliseLink(link: string): string {
  return link
    .replace(/[.,;:!?]+$/, "")
    .replace(/^https?:\/\//i, "")
    .replace(/^www\./i, "")
    .replace(/#.*$/, "")
    .replace(/\/+$/, "")
    .toLowerCase();
}

export function linksIn(text: string): string[] {
  return [...new Set((text.match(LINK) ?? []).map((link) => link.replace(/[.,;:!?]+$/, "")))];
}

export function unbackedLinks(answer: string, runTexts: readonly string[]): string[] {
  const known = new Set(runTexts.flatMap(linksIn).map(normaliseLink));
  return linksIn(answer).filter((link) => !known.has(normaliseLink(link)));
}

export function unbackedLinksSteer(links: readonly string[]): string {
  const one = links.length === 1;
  return `Stop: your answer presents ${one ? "a link that no tool returned" : `${links.length} links that no tool returned`} in this run: ${links.join(", ")}. You must not invent URLs or cite sources you did not actually open. Either call a tool now to really find the source, or rewrite your final answer without ${one ? "this link" : "these links"} and say plainly which part is unverified.`;
}

function shownLink(link: string): string {
  const bare = link.replace(/^https?:\/\//i, "");
  return bare.length > 60 ? `${bare.slice(0, 57)}...` : bare;
}

/** The warning under a message whose links came from the model alone. */
export function unbackedLinksWarning(links: readonly string[]): string | null {
  if (links.length === 0) return null;
  if (links.length === 1) return `This link came from the model, not from any tool result: ${shownLink(links[0])}`;
  const first = links.slice(0, 3).map(shownLink).join(", ");
  const rest = links.length > 3 ? ` and ${links.length - 3} more` : "";
  return `${links.length} links came from the model, not from any tool result: ${first}${rest}`;
}
