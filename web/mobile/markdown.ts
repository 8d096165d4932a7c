// The phone page's small markdown: escaping first, then fenced code, inline
// code and bold, nothing else. Code blocks keep their open state and source
// under a hash of language and code so that re-renders keep them.

export function escapeHtml(text: string): string {
  return text.replace(/&/g, "&amp;").replace(/</g, "&lt;").replace(/>/g, "&gt;");
}

export function escapeAttr(text: string): string {
  return escapeHtml(text).replace(/"/g, "&quot;");
}

// djb2 with exclusive-or, 32-bit, written unsigned in base 36.
export function codeKey(lang: string, code: string): string {
  const text = lang + "\n" + code;
  let hash = 5381;
  for (let i = 0; i < text.length; i++) hash = ((hash * 33) ^ text.charCodeAt(i)) | 0;
  return (hash >>> 0).toString(36);
}

export function isHtmlLike(lang: string, code: string): boolean {
  if (["html", "htm", "xhtml", "svg"].includes(lang.toLowerCase())) return true;
  const head = code.trim().toLowerCase();
  return head.startsWith("<!doctype html") || head.startsWith("<html") || (head.startsWith("<svg") && head.includes("xmlns"));
}

// The document a preview shows: bare SVG centred on a dark page, fragments
// in a minimal page, whole documents as they are.
export function previewDocument(code: string): string {
  const head = code.trim().toLowerCase();
  if (head.startsWith("<svg")) {
    return `<!DOCTYPE html><html><head><meta charset="utf-8"><title>SVG Preview</title><style>html,body{margin:0;height:100%;background:#111;display:flex;align-items:center;justify-content:center}svg{max-width:100%;max-height:100%}</style></head><body>${code}</body></html>`;
  }
  if (head.startsWith("<!doctype") || head.startsWith("<html")) return code;
  return `<!DOCTYPE html><html><head><meta charset="utf-8"><title>HTML Preview</title><style>body{padding:16px;font-family:sans-serif}</style></head><body>${code}</body></html>`;
}

export interface CodeBlockState {
  open: Map<string, boolean>;
  source: Map<string, { lang: string; code: string }>;
}

export const COLLAPSE_LINES = 4;

function codeBlock(lang: string, escapedCode: string, state: CodeBlockState): string {
  const code = escapedCode.replace(/&lt;/g, "<").replace(/&gt;/g, ">").replace(/&amp;/g, "&");
  const label = (lang || "code").toLowerCase();
  const key = codeKey(label, code);
  state.source.set(key, { lang: label, code });
  const lines = code.replace(/\n$/, "").split("\n");
  const long = lines.length > COLLAPSE_LINES;
  const open = !long || state.open.get(key) === true;
  const shown = open ? lines : lines.slice(0, COLLAPSE_LINES);
  const preview = isHtmlLike(label, code) ? `<button class="cb-act" data-act="preview" data-key="${key}">Preview</button>` : "";
  const toggle = long
    ? `<button class="cb-toggle" data-act="toggle-code" data-key="${key}">${open ? "Collapse" : "Show all " + lines.length + " lines"}</button>`
    : "";
  return (
    `<div class="codeblock" data-key="${key}"><div class="cb-head"><span class="cb-lang">${escapeHtml(label)}</span>` +
    `<span class="cb-acts"><button class="cb-act" data-act="copy-code" data-key="${key}">Copy</button>${preview}</span></div>` +
    `<pre><code>${escapeHtml(shown.join("\n"))}</code></pre>${toggle}</div>`
  );
}

export function renderMd(text: string, state: CodeBlockState): string {
  const escaped = escapeHtml(text);
  const blocks: string[] = [];
  const withoutFences = escaped.replace(/```([A-Za-z0-9_+#.-]*)[^\S\n]*\n?([\s\S]*?)```/g, (_whole, lang: string, code: string) => {
    blocks.push(codeBlock(lang, code, state));
    return `\u0000${blocks.length - 1}\u0000`;
  });
  const inline = withoutFences
    .replace(/`([^`\n]+)`/g, "<code>$1</code>")
    .replace(/\*\*([^*]+)\*\*/g, "<strong>$1</strong>");
  return inline.replace(/\u0000(\d+)\u0000/g, (_whole, index: string) => blocks[Number(index)]);
}
