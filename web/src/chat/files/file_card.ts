// A fenced block that names a file ("file:" and a name with an extension, as
// its info string or its first line) is shown as a file card. This module is
// light on purpose: the renderer loads it with every answer, the builders
// only load when a card's button is pressed.
import { fileKind, fileKindIcon, fileKindLabel } from "./kinds";

export const FILE_DOWNLOAD_ATTR = "data-file-download";
export const FILE_NAME_ATTR = "data-file-name";
export const FILE_DOWNLOAD_LABEL = "Download";

const FILE_INFO = /^file:\s*(.+?)\s*$/i;

function fileName(info: string): string | null {
  const match = FILE_INFO.exec(info.trim());
  if (!match) return null;
  const name = match[1];
  return fileKind(name) && !/[\\/]/.test(name) ? name : null;
}

/** The file a fence names and its body, or null for ordinary code. */
export function fileFence(info: string | undefined, text: string): { name: string; body: string } | null {
  const fromInfo = fileName(info ?? "");
  if (fromInfo) return { name: fromInfo, body: text };
  const newline = text.indexOf("\n");
  const firstLine = newline === -1 ? text : text.slice(0, newline);
  const fromLine = fileName(firstLine);
  return fromLine ? { name: fromLine, body: newline === -1 ? "" : text.slice(newline + 1) } : null;
}

export function renderFileCard(name: string, body: string, escape: (text: string) => string): string {
  const kind = fileKind(name);
  return (
    `<div class="md-file-card">` +
    `<span class="md-file-icon" aria-hidden="true">${fileKindIcon(kind)}</span>` +
    `<span class="md-file-text"><span class="md-file-name">${escape(name)}</span>` +
    `<span class="md-file-kind">${escape(fileKindLabel(kind))}</span>` +
    `<span class="md-file-status" role="status"></span></span>` +
    `<button type="button" class="md-file-download" ${FILE_DOWNLOAD_ATTR}="" ${FILE_NAME_ATTR}="${escape(name)}">${FILE_DOWNLOAD_LABEL}</button>` +
    `<pre class="md-file-body" hidden=""><code>${escape(body)}</code></pre>` +
    `</div>\n`
  );
}
