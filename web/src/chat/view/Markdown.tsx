// Markdown of chat messages: rendered to sanitised HTML (see
// markdown/render.ts) and memoised per text, so a message that did not change
// is not parsed again when the list re-renders during a stream. Code blocks
// carry a copy button, handled here by one listener on the container. The
// renderer is loaded on first use (markdown/renderer.ts); until it arrives the
// text is shown as it stands.
import { useEffect, useMemo, useSyncExternalStore, type MouseEvent } from "react";
import { COPY_CODE_ATTR } from "./markdown/copy_attr";
import { loadMarkdownRenderer, markdownRenderer, subscribeMarkdownRenderer } from "./markdown/renderer";
import { VIEW_TEXTS } from "./view_texts";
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
  const render = useSyncExternalStore(subscribeMarkdownRenderer, markdownRenderer, markdownRenderer);
  const html = useMemo(() => (render ? render(text) : null), [render, text]);
  useEffect(() => {
    if (!render) loadMarkdownRenderer().catch(() => undefined);
  }, [render]);
  if (html === null) return <div className="markdown md-body whitespace-pre-wrap">{text}</div>;
  return <div className="markdown md-body" onClick={copyCode} dangerouslySetInnerHTML={{ __html: html }} />;
}
