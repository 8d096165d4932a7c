// Filters over a stream of text pieces. A tag may arrive split across pieces;
// the filters hold back any ending that could still grow into the awaited tag,
// so no fragment of a tag is ever released.

const TOOL_CALL_OPEN = "<tool_call>";
const TOOL_CALL_CLOSE = "</tool_call>";
const THINK_OPEN = "<think>";
const THINK_CLOSE = "</think>";

// Length of the longest proper prefix of `tag` that `buffer` ends with.
function heldBackLength(buffer: string, tag: string): number {
  // The longest such prefix starts at the earliest "<" in the last tag-length
  // minus one characters.
  const from = Math.max(0, buffer.length - (tag.length - 1));
  for (let at = buffer.indexOf(tag[0], from); at >= 0; at = buffer.indexOf(tag[0], at + 1)) {
    if (tag.startsWith(buffer.slice(at))) return buffer.length - at;
  }
  return 0;
}

// Walks `buffer` through open/close tags, handing the text outside and inside
// to the callbacks, and answers the held-back rest.
function scan(
  buffer: string,
  inside: boolean,
  openTag: string,
  closeTag: string,
  emit: (text: string, inside: boolean) => void,
): { rest: string; inside: boolean } {
  let rest = buffer;
  let state = inside;
  for (;;) {
    const tag = state ? closeTag : openTag;
    const at = rest.indexOf(tag);
    if (at >= 0) {
      if (at > 0) emit(rest.slice(0, at), state);
      rest = rest.slice(at + tag.length);
      state = !state;
      continue;
    }
    const held = heldBackLength(rest, tag);
    if (rest.length > held) emit(rest.slice(0, rest.length - held), state);
    return { rest: rest.slice(rest.length - held), inside: state };
  }
}

// Shows the text outside "<tool_call>" … "</tool_call>" blocks and drops the
// blocks themselves.
export class ToolCallStreamFilter {
  private buffer = "";
  private inside = false;

  feed(piece: string): string {
    let visible = "";
    const next = scan(this.buffer + piece, this.inside, TOOL_CALL_OPEN, TOOL_CALL_CLOSE, (text, inside) => {
      if (!inside) visible += text;
    });
    this.buffer = next.rest;
    this.inside = next.inside;
    return visible;
  }

  // The held text (nothing while inside a call); the filter starts over.
  flush(): string {
    const held = this.inside ? "" : this.buffer;
    this.buffer = "";
    this.inside = false;
    return held;
  }

  isInsideCall(): boolean {
    return this.inside;
  }
}

export interface ThinkPieces {
  prose: string;
  thinking: string;
}

// Sends the text inside "<think>" … "</think>" to `thinking` and the rest to
// `prose`.
export class ThinkStreamSplitter {
  private buffer = "";
  private inside: boolean;
  private readonly startInside: boolean;

  constructor(options: { startInsideThinking?: boolean } = {}) {
    this.startInside = options.startInsideThinking === true;
    this.inside = this.startInside;
  }

  feed(piece: string): ThinkPieces {
    const out: ThinkPieces = { prose: "", thinking: "" };
    const next = scan(this.buffer + piece, this.inside, THINK_OPEN, THINK_CLOSE, (text, inside) => {
      if (inside) out.thinking += text;
      else out.prose += text;
    });
    this.buffer = next.rest;
    this.inside = next.inside;
    return out;
  }

  // The held text, as thinking when inside, else as prose; the splitter starts over.
  flush(): ThinkPieces {
    const held = this.buffer;
    const out = this.inside ? { prose: "", thinking: held } : { prose: held, thinking: "" };
    this.buffer = "";
    this.inside = this.startInside;
    return out;
  }

  isInsideThinking(): boolean {
    return this.inside;
  }
}

// The reasoning shown while a reply streams: the server's own reasoning text
// and the inline thinking, joined with a blank line.
export class LiveThinking {
  private serverText = "";
  private inlineText = "";
  // A possible start of "<think>" that the next piece may complete.
  private inlineTail = "";

  inline(piece: string): void {
    // Only appends to the kept text: slicing a long concatenated string would
    // copy it on every piece.
    const text = (this.inlineTail + piece).split(THINK_OPEN).join("");
    const held = heldBackLength(text, THINK_OPEN);
    this.inlineText += text.slice(0, text.length - held);
    this.inlineTail = text.slice(text.length - held);
  }

  native(text: string): void {
    this.serverText = text;
  }

  live(): string {
    const inline = this.inlineText + this.inlineTail;
    if (!this.serverText) return inline;
    return inline ? this.serverText + "\n\n" + inline : this.serverText;
  }
}
