// Markdown of chat messages: rendered to sanitised HTML (see
// markdown/render.ts) and memoised per text, so a message that did not change
// is not parsed again when the list re-renders during a stream. Code blocks
// carry a copy button, handled here by one listener on the container. The
// renderer is loaded on first use (markdown/renderer.ts); until it arrives the
// text is shown as it stands.
import { useEffect, useMemo, useSyncExternalStore, type MouseEvent } from "react";
import { COPY_CODE_ATTR } from "./markdown/copy_attr";
import { FILE_DOWNLOAD_ATTR, FILE_NAME_ATTR } from "../files/file_card";
import { loadMarkdownRenderer, markdownRenderer, subscribeMarkdownRenderer } from "./markdown/renderer";
import { VIEW_TEXTS } from "./view_texts";
import "./markdown/markdown.css";

const COPIED_MS = 2000;

// A file card's Download: the block is built on demand and saved; the card's
// status line tells progress and failures.
function downloadFile(button: HTMLElement) {
  const card = button.closest(".md-file-card");
  const name = button.getAttribute(FILE_NAME_ATTR);
  const body = card?.querySelector(".md-file-body code")?.textContent;
  const status = card?.querySelector(".md-file-status");
  if (!name || body === undefined || body === null || button.hasAttribute("disabled")) return;
  const show = (text: string) => {
    if (status) status.textContent = text;
  };
  show("");
  button.setAttribute("disabled", "");
  import("../files/save_chat_file")
    .then(({ saveChatFile }) => saveChatFile(name, body, show))
    .then(
      (result) => show(result.ok ? "" : result.text),
      (error: unknown) => show(error instanceof Error ? error.message : String(error)),
    )
    .finally(() => button.removeAttribute("disabled"));
}

function onMarkdownClick(event: MouseEvent<HTMLDivElement>) {
  const target = event.target as Element;
  const fileButton = target.closest?.(`[${FILE_DOWNLOAD_ATTR}]`);
  if (fileButton instanceof HTMLElement) {
    downloadFile(fileButton);
    return;
  }
  copyCode(target);
}

function copyCode(target: Element) {
  const button = target.closest?.(`[${COPY_CODE_ATTR}]`);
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
  return <div className="markdown md-body" onClick={onMarkdownClick} dangerouslySetInnerHTML={{ __html: html }} />;
}
