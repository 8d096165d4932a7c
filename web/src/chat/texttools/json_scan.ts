// Small string-aware scanners over JSON-like text shared by the lenient reader
// and the call finders. "String-aware" means double-quoted strings (with
// backslash escapes) are skipped.

export function isRecord(value: unknown): value is Record<string, unknown> {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}

// Index just past the "}" that balances the "{" at `open`, or -1 when the
// object never closes.
export function balancedObjectEnd(text: string, open: number): number {
  let depth = 0;
  let inString = false;
  for (let i = open; i < text.length; i++) {
    const ch = text[i];
    if (inString) {
      if (ch === "\\") i++;
      else if (ch === '"') inString = false;
      continue;
    }
    if (ch === '"') inString = true;
    else if (ch === "{") depth++;
    else if (ch === "}") {
      depth--;
      if (depth === 0) return i + 1;
    }
  }
  return -1;
}

// Applies `transform` to every stretch of text outside double-quoted strings.
export function mapOutsideStrings(text: string, transform: (segment: string) => string): string {
  let out = "";
  let segmentStart = 0;
  let i = 0;
  while (i < text.length) {
    if (text[i] !== '"') {
      i++;
      continue;
    }
    out += transform(text.slice(segmentStart, i));
    let end = i + 1;
    while (end < text.length && text[end] !== '"') end += text[end] === "\\" ? 2 : 1;
    end = Math.min(end + 1, text.length);
    out += text.slice(i, end);
    segmentStart = i = end;
  }
  return out + transform(text.slice(segmentStart));
}
