// Chat markdown to sanitised HTML: GitHub-flavoured markdown (tables, task
// lists, strikethrough, autolinks, fenced code) through marked, math through
// KaTeX, code through highlight.js, then DOMPurify. Raw HTML written in an
// answer is shown as text. Single line breaks are kept as breaks, as chat
// answers rely on them.
//
// Rendering is cached at two levels so a streaming answer stays cheap: whole
// texts (an unchanged message is never parsed again) and top-level blocks
// (while an answer grows, only its last block is typeset and highlighted
// again; the ones before come from the cache).
import { Marked, type Token, type TokensList } from "marked";
import { escapeHtml, fenceClosed, renderCodeBlock } from "./code";
import { mathExtensions } from "./math";
import { sanitizeHtml } from "./sanitize";
import "katex/dist/katex-swap.min.css";

const SAFE_LINK = /^(?:https?:|mailto:)/i;

function safeHref(href: string): string | null {
  const trimmed = href.trim();
  return SAFE_LINK.test(trimmed) ? trimmed : null;
}

const marked = new Marked({
  gfm: true,
  breaks: true,
  extensions: mathExtensions,
  renderer: {
    // Raw HTML of the answer is text, never markup.
    html: ({ text }) => escapeHtml(text),
    code: ({ text, lang, raw, codeBlockStyle }) => renderCodeBlock(text, lang, codeBlockStyle === "indented" || fenceClosed(raw)),
    heading({ tokens, depth }) {
      const level = Math.min(depth + 2, 6);
      return `<h${level}>${this.parser.parseInline(tokens)}</h${level}>\n`;
    },
    link({ href, title, tokens }) {
      const inner = this.parser.parseInline(tokens);
      const safe = safeHref(href);
      if (!safe) return inner;
      const titled = title ? ` title="${escapeHtml(title)}"` : "";
      return `<a href="${escapeHtml(safe)}"${titled} target="_blank" rel="noreferrer noopener">${inner}</a>`;
    },
    // Pictures are never fetched from an answer (no outside requests): a
    // picture with a web address becomes a link named by its description.
    image({ href, text }) {
      const label = escapeHtml(text || href);
      const safe = safeHref(href);
      return safe ? `<a href="${escapeHtml(safe)}" target="_blank" rel="noreferrer noopener">${label}</a>` : label;
    },
  },
});

// Least-recently-used strings, bounded by their total length (key and value)
// so the prefixes of one long streamed answer cannot pile up.
class StringCache {
  private readonly entries = new Map<string, string>();
  private size = 0;
  constructor(private readonly limit: number) {}
  get(key: string): string | undefined {
    const value = this.entries.get(key);
    if (value !== undefined) {
      this.entries.delete(key);
      this.entries.set(key, value);
    }
    return value;
  }
  set(key: string, value: string): void {
    this.remove(key);
    this.entries.set(key, value);
    this.size += key.length + value.length;
    while (this.size > this.limit && this.entries.size > 1) this.remove(this.entries.keys().next().value!);
  }
  private remove(key: string): void {
    const value = this.entries.get(key);
    if (value === undefined) return;
    this.entries.delete(key);
    this.size -= key.length + value.length;
  }
}

const textCache = new StringCache(2_000_000);
const blockCache = new StringCache(4_000_000);

function renderBlock(token: Token, links: TokensList["links"], linkKey: string): string {
  if (token.type === "space") return "";
  const key = `${linkKey}\u0000${token.raw}`;
  const cached = blockCache.get(key);
  if (cached !== undefined) return cached;
  const single = Object.assign([token], { links }) as TokensList;
  const html = sanitizeHtml(marked.parser(single));
  blockCache.set(key, html);
  return html;
}

export function renderMarkdown(text: string): string {
  const cached = textCache.get(text);
  if (cached !== undefined) return cached;
  const tokens = marked.lexer(text);
  // A reference definition changes how earlier blocks render, so blocks are
  // cached together with the definitions in force.
  const linkKey = Object.keys(tokens.links).length ? JSON.stringify(tokens.links) : "";
  const html = tokens.map((token) => renderBlock(token, tokens.links, linkKey)).join("");
  textCache.set(text, html);
  return html;
}
