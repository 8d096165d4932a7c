// The web pages allowed to read the local API: typed as a free list of
// addresses, kept as plain lower-case http(s) origins.

/** Splits at white space and commas; keeps each plain http(s) origin once, in the order given. */
export function parseOrigins(text: string): string[] {
  const origins: string[] = [];
  for (const entry of text.split(/[\s,]+/)) {
    if (!entry || entry === "*") continue;
    let url: URL;
    try {
      url = new URL(entry);
    } catch {
      continue;
    }
    if (url.protocol !== "http:" && url.protocol !== "https:") continue;
    if (!url.hostname || url.username || url.password) continue;
    if (url.pathname !== "/" && url.pathname !== "") continue;
    // URL drops an empty "?" or "#", so look at the text for them too.
    if (url.search || url.hash || entry.includes("?") || entry.includes("#")) continue;
    const origin = url.origin.toLowerCase();
    if (!origins.includes(origin)) origins.push(origin);
  }
  return origins;
}

export function originsSummary(origins: readonly string[]): string {
  if (origins.length === 0) return "Closed. No web page may read this API. Command-line tools and apps are unaffected.";
  if (origins.length === 1) return `Open to ${origins[0]} only.`;
  return `Open to ${origins.length} origins: ${origins.join(", ")}.`;
}
