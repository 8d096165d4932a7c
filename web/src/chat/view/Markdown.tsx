// Markdown of chat messages: rendered to sanitised HTML (see
// markdown/render.ts) and memoised per text, so a message that did not change
// is not parsed again when the list re-renders during a stream. Code blocks
// carry a copy button, handled here by one listener on the container.
import { useMemo, type MouseEvent } from "react";
import { COPY_CODE_ATTR } from "./markdown/code";
import { renderMarkdown } from "./markdown/render";
import { VIEW_TEXTS } from "./view_texts";
import "katex/dist/katex-swap.min.css";
import "./markdown/markdown.css";

const COPIED_MS = 2000;

function copyCode(event: MouseEvent<HTMLDivElement>) {
  const button = (event.target as Element).closest?.(`[${COPY_CODE_ATTR}]`);
  if (!(button instanceof HTMLElement)) return;
  const code = button.closest(".md-code")?.querySelector("pre code");
  if (!code) return;
  const label = button.textContent;
  navigator.clipboard.writeText(code.textContent ?? "").then(
    () => {
      button.textContent = VIEW_TEXTS.copied;
      setTimeout(() => {
        button.textContent = label;
      }, COPIED_MS);
    },
    // The clipboard can be refused; the button simply stays as it is.
    () => undefined,
  );
}

export function Markdown({ text }: { text: string }) {
  const html = useMemo(() => renderMarkdown(text), [text]);
  return <div className="markdown md-body" onClick={copyCode} dangerouslySetInnerHTML={{ __html: html }} />;
}
