// Markdown of chat messages rendered as React elements (never as raw HTML):
// headings, lists, quotes, fenced code with its language, inline code, bold,
// italic, links with safe addresses, and TeX math kept apart in math spans.
import type { ReactNode } from "react";

type Block =
  | { kind: "code"; lang: string; text: string }
  | { kind: "math"; text: string }
  | { kind: "heading"; level: number; text: string }
  | { kind: "list"; ordered: boolean; items: string[] }
  | { kind: "quote"; text: string }
  | { kind: "paragraph"; text: string };

export function parseBlocks(source: string): Block[] {
  const lines = source.replace(/\r\n?/g, "\n").split("\n");
  const blocks: Block[] = [];
  let i = 0;
  while (i < lines.length) {
    const line = lines[i];
    const fence = /^\s*(```|~~~)\s*([\w+#.-]*)/.exec(line);
    if (fence) {
      const body: string[] = [];
      i++;
      while (i < lines.length && !lines[i].trim().startsWith(fence[1])) body.push(lines[i++]);
      i++;
      blocks.push({ kind: "code", lang: fence[2], text: body.join("\n") });
      continue;
    }
    if (line.trim().startsWith("$$")) {
      const rest = line.trim().slice(2);
      if (rest.endsWith("$$") && rest.length >= 2) {
        blocks.push({ kind: "math", text: rest.slice(0, -2) });
        i++;
        continue;
      }
      const body: string[] = rest ? [rest] : [];
      i++;
      while (i < lines.length && !lines[i].includes("$$")) body.push(lines[i++]);
      if (i < lines.length) body.push(lines[i].slice(0, lines[i].indexOf("$$")));
      i++;
      blocks.push({ kind: "math", text: body.join("\n").trim() });
      continue;
    }
    const heading = /^(#{1,6})\s+(.*)$/.exec(line);
    if (heading) {
      blocks.push({ kind: "heading", level: heading[1].length, text: heading[2] });
      i++;
      continue;
    }
    const item = /^\s*([-*+]|\d+[.)])\s+/;
    if (item.test(line)) {
      const ordered = /^\s*\d/.test(line);
      const items: string[] = [];
      while (i < lines.length && (item.test(lines[i]) || (/^\s{2,}\S/.test(lines[i]) && items.length > 0))) {
        if (item.test(lines[i])) items.push(lines[i].replace(item, ""));
        else items[items.length - 1] += " " + lines[i].trim();
        i++;
      }
      blocks.push({ kind: "list", ordered, items });
      continue;
    }
    if (/^\s*>/.test(line)) {
      const body: string[] = [];
      while (i < lines.length && /^\s*>/.test(lines[i])) body.push(lines[i++].replace(/^\s*>\s?/, ""));
      blocks.push({ kind: "quote", text: body.join("\n") });
      continue;
    }
    if (!line.trim()) {
      i++;
      continue;
    }
    const body: string[] = [];
    while (i < lines.length && lines[i].trim() && !/^\s*(```|~~~|#{1,6}\s|>|\$\$|[-*+]\s|\d+[.)]\s)/.test(lines[i])) body.push(lines[i++]);
    if (body.length === 0) body.push(lines[i++]);
    blocks.push({ kind: "paragraph", text: body.join("\n") });
  }
  return blocks;
}

function safeHref(href: string): string | null {
  return /^(https?:|mailto:)/i.test(href.trim()) ? href.trim() : null;
}

const INLINE = /`([^`]+)`|\$([^$\n]+)\$|\*\*([^*]+)\*\*|__([^_]+)__|\*([^*\s][^*]*)\*|_([^_\s][^_]*)_|\[([^\]]+)\]\(([^)\s]+)\)/g;

export function renderInline(text: string, key = "i"): ReactNode[] {
  const out: ReactNode[] = [];
  let last = 0;
  let n = 0;
  for (const match of text.matchAll(INLINE)) {
    if (match.index! > last) out.push(text.slice(last, match.index));
    const k = `${key}-${n++}`;
    if (match[1] !== undefined) out.push(<code key={k} className="rounded bg-black/20 px-1 font-mono text-[0.9em]">{match[1]}</code>);
    else if (match[2] !== undefined) out.push(<span key={k} className="math-inline font-serif italic">{match[2]}</span>);
    else if (match[3] !== undefined || match[4] !== undefined) out.push(<strong key={k}>{renderInline(match[3] ?? match[4], k)}</strong>);
    else if (match[5] !== undefined || match[6] !== undefined) out.push(<em key={k}>{renderInline(match[5] ?? match[6], k)}</em>);
    else {
      const href = safeHref(match[8]);
      out.push(
        href ? (
          <a key={k} href={href} target="_blank" rel="noreferrer noopener" className="underline">
            {match[7]}
          </a>
        ) : (
          match[0]
        ),
      );
    }
    last = match.index! + match[0].length;
  }
  if (last < text.length) out.push(text.slice(last));
  return out;
}

function withBreaks(text: string, key: string): ReactNode[] {
  return text.split("\n").flatMap((line, index) => (index === 0 ? renderInline(line, `${key}-${index}`) : [<br key={`${key}-br${index}`} />, ...renderInline(line, `${key}-${index}`)]));
}

export function Markdown({ text }: { text: string }) {
  return (
    <div className="markdown space-y-2 break-words">
      {parseBlocks(text).map((block, index) => {
        const key = `b${index}`;
        switch (block.kind) {
          case "code":
            return (
              <pre key={key} className="overflow-x-auto rounded bg-black/30 p-2 text-sm" data-lang={block.lang || undefined}>
                <code className={block.lang ? `language-${block.lang}` : undefined}>{block.text}</code>
              </pre>
            );
          case "math":
            return (
              <div key={key} className="math-display overflow-x-auto text-center font-serif italic">
                {block.text}
              </div>
            );
          case "heading": {
            const Tag = `h${Math.min(block.level + 2, 6)}` as "h3";
            return <Tag key={key} className="font-semibold">{renderInline(block.text, key)}</Tag>;
          }
          case "list": {
            const Tag = block.ordered ? "ol" : "ul";
            return (
              <Tag key={key} className={block.ordered ? "list-decimal pl-5" : "list-disc pl-5"}>
                {block.items.map((item, n) => (
                  <li key={n}>{renderInline(item, `${key}-${n}`)}</li>
                ))}
              </Tag>
            );
          }
          case "quote":
            return <blockquote key={key} className="border-l-2 pl-2 opacity-80">{withBreaks(block.text, key)}</blockquote>;
          default:
            return <p key={key}>{withBreaks(block.text, key)}</p>;
        }
      })}
    </div>
  );
}
