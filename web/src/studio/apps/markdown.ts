// The apps' markdown: everything escaped first, then only fenced code blocks,
// inline code, bold and line breaks.
export function escapeHtml(text: string): string {
  return text.replace(/&/g, "&amp;").replace(/</g, "&lt;").replace(/>/g, "&gt;").replace(/"/g, "&quot;").replace(/'/g, "&#39;");
}

export function renderMarkdown(source: string): string {
  const escaped = escapeHtml(source);
  const blocks: string[] = [];
  const withoutBlocks = escaped.replace(/```[^\n]*\n([\s\S]*?)(?:```|$)/g, (_all, code: string) => {
    blocks.push(`<pre><code>${code.replace(/\n$/, "")}</code></pre>`);
    return `\u0000${blocks.length - 1}\u0000`;
  });
  const inline = withoutBlocks
    .replace(/`([^`\n]+)`/g, "<code>$1</code>")
    .replace(/\*\*([^*\n]+)\*\*/g, "<strong>$1</strong>")
    .replace(/\n/g, "<br>");
  return inline.replace(/\u0000(\d+)\u0000/g, (_all, n: string) => blocks[Number(n)]);
}
