// Infinite Craft's rules: a mix is known by its pair, and the model's answer
// must be one clean "emoji name" line.
export const CRAFT_STARTERS = ["💧 Water", "🔥 Fire", "🌍 Earth", "💨 Wind"];
export const CRAFT_KEEP = 400;
export const UNCLEAN = "The AI did not give a clean result. Try again.";

function nameOf(item: string): string {
  return item.replace(/^\S+\s+/, "").trim();
}

/** The two item names in lower case, sorted and joined by "|": the same for either order. */
export function pairKey(a: string, b: string): string {
  return [nameOf(a).toLowerCase(), nameOf(b).toLowerCase()].sort().join("|");
}

/** The model's first line as "emoji name", or null when it is not clean. */
export function craftResult(answer: string): string | null {
  const first = (answer.split(/\r?\n/).find((line) => line.trim()) ?? "").replace(/[*_`#>~]/g, "").trim();
  const match = /^((?:\p{Extended_Pictographic}|\p{Emoji_Component}|\u200d|\ufe0f)+)\s+(.+)$/u.exec(first);
  if (!match || !/\p{Extended_Pictographic}/u.test(match[1])) return null;
  const name = match[2].trim();
  if (name.length < 1 || name.length > 40) return null;
  return `${match[1]} ${name}`;
}
