// Stock phrases that make a text read as machine-written.
export const STOCK_PHRASES = [
  "delve",
  "tapestry",
  "testament to",
  "in conclusion",
  "it's important to note",
  "it is important to note",
  "in today's fast-paced",
  "ever-evolving",
  "landscape of",
  "navigate the complexities",
  "rich tapestry",
  "game-changer",
  "unlock the potential",
  "seamlessly",
  "furthermore",
  "moreover",
  "in the realm of",
  "a plethora of",
  "embark on",
  "elevate your",
  "stands as a",
];

export function tellsIn(text: string): string[] {
  const lower = String(text ?? "").toLowerCase().replace(/\u2019/g, "'");
  return STOCK_PHRASES.filter((phrase) => lower.includes(phrase));
}

export function tellsReport(draft: string, rewrite: string): string {
  const found = tellsIn(draft);
  if (!found.length) return "No common stock phrases in your draft. The rewrite focused on rhythm and word choice.";
  const left = tellsIn(rewrite);
  const after = left.length ? `Still present: ${left.join(", ")}` : "None left in the rewrite.";
  return `Stock phrases spotted in your draft: ${found.join(", ")}\n${after}`;
}
