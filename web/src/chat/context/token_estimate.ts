// A quick token estimate that needs no tokenizer: every character weighs by
// its class, and long runs that look like encoded data weigh more.
const PUNCTUATION = /[!-/:-@[-`{-~]/;
const JOINERS = new Set(["+", "/", "=", "_", "-"]);

function isAsciiDigit(code: number): boolean {
  return code >= 48 && code <= 57;
}
function isSpace(ch: string): boolean {
  return /\s/.test(ch);
}
function classOf(ch: string): number {
  if (/[0-9]/.test(ch)) return 0;
  if (/[a-z]/.test(ch)) return 1;
  if (/[A-Z]/.test(ch)) return 2;
  return 3;
}
function isCjkOrFullWidth(code: number): boolean {
  return (
    (code >= 0x1100 && code <= 0x11ff) ||
    (code >= 0x2e80 && code <= 0x9fff) ||
    (code >= 0xa960 && code <= 0xa97f) ||
    (code >= 0xac00 && code <= 0xd7ff) ||
    (code >= 0xf900 && code <= 0xfaff) ||
    (code >= 0xfe30 && code <= 0xfe4f) ||
    (code >= 0xff00 && code <= 0xffef)
  );
}

// Marks the characters inside runs that look like encoded data: at least 16
// non-space, non-punctuation ASCII characters with digits in at least 1/20
// and class changes in at least 1/4 of them.
function encodedRuns(text: string): Uint8Array {
  const marks = new Uint8Array(text.length);
  let start = 0;
  const close = (end: number) => {
    const length = end - start;
    if (length < 16) return;
    let digits = 0;
    let changes = 0;
    for (let i = start; i < end; i++) {
      if (isAsciiDigit(text.charCodeAt(i))) digits++;
      if (i > start && classOf(text[i]) !== classOf(text[i - 1])) changes++;
    }
    if (digits * 20 >= length && changes * 4 >= length) marks.fill(1, start, end);
  };
  for (let i = 0; i <= text.length; i++) {
    const ch = text[i];
    const inRun = i < text.length && text.charCodeAt(i) < 128 && !isSpace(ch) && !PUNCTUATION.test(ch);
    if (!inRun) {
      close(i);
      start = i + 1;
    }
  }
  return marks;
}

function weight(text: string): number {
  const encoded = encodedRuns(text);
  let sum = 0;
  for (let i = 0; i < text.length; i++) {
    const code = text.charCodeAt(i);
    if (code >= 0xd800 && code <= 0xdbff && i + 1 < text.length) {
      sum += 2;
      i++;
      continue;
    }
    if (code < 128) {
      if (isAsciiDigit(code)) {
        sum += 1;
        const before = i > 0 ? text[i - 1] : "";
        if (before && (isSpace(before) || PUNCTUATION.test(before) || JOINERS.has(before))) sum += 1;
      } else if (encoded[i]) sum += 0.75;
      else sum += 0.25;
    } else if (isCjkOrFullWidth(code)) sum += 0.8;
    else if (code < 0x900) sum += 0.4;
    else if (code < 0x2000) sum += 0.6;
    else sum += 1;
  }
  return sum;
}

export function estimateTokens(text: string): number {
  return Math.ceil(weight(text)) + 1;
}

export function charsPerToken(text: string): number {
  const sum = weight(text);
  if (sum <= 0) return 4;
  return Math.min(4, text.length / sum);
}
