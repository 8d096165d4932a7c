// Fenced code in chat markdown: highlight.js's core with the languages chat
// answers use most (each brings its aliases: js, ts, py, sh, html, yml…).
// A fence without a language, or with one not registered here, is shown as
// plain escaped code; there is no guessing of the language.
import hljs from "highlight.js/lib/core";
import bash from "highlight.js/lib/languages/bash";
import c from "highlight.js/lib/languages/c";
import cpp from "highlight.js/lib/languages/cpp";
import csharp from "highlight.js/lib/languages/csharp";
import css from "highlight.js/lib/languages/css";
import diff from "highlight.js/lib/languages/diff";
import dockerfile from "highlight.js/lib/languages/dockerfile";
import go from "highlight.js/lib/languages/go";
import ini from "highlight.js/lib/languages/ini";
import java from "highlight.js/lib/languages/java";
import javascript from "highlight.js/lib/languages/javascript";
import json from "highlight.js/lib/languages/json";
import kotlin from "highlight.js/lib/languages/kotlin";
import lua from "highlight.js/lib/languages/lua";
import makefile from "highlight.js/lib/languages/makefile";
import markdown from "highlight.js/lib/languages/markdown";
import php from "highlight.js/lib/languages/php";
import plaintext from "highlight.js/lib/languages/plaintext";
import powershell from "highlight.js/lib/languages/powershell";
import python from "highlight.js/lib/languages/python";
import ruby from "highlight.js/lib/languages/ruby";
import rust from "highlight.js/lib/languages/rust";
import shell from "highlight.js/lib/languages/shell";
import sql from "highlight.js/lib/languages/sql";
import swift from "highlight.js/lib/languages/swift";
import typescript from "highlight.js/lib/languages/typescript";
import xml from "highlight.js/lib/languages/xml";
import yaml from "highlight.js/lib/languages/yaml";
import { COPY_CODE_ATTR } from "./copy_attr";
import { fileFence, renderFileCard } from "../../files/file_card";

const LANGUAGES = {
  bash, c, cpp, csharp, css, diff, dockerfile, go, ini, java, javascript, json, kotlin, lua, makefile,
  markdown, php, plaintext, powershell, python, ruby, rust, shell, sql, swift, typescript, xml, yaml,
};
for (const [name, language] of Object.entries(LANGUAGES)) hljs.registerLanguage(name, language);

export { COPY_CODE_ATTR };
export const COPY_CODE_LABEL = "Copy code";

export function escapeHtml(text: string): string {
  return text.replace(/&/g, "&amp;").replace(/</g, "&lt;").replace(/>/g, "&gt;").replace(/"/g, "&quot;").replace(/'/g, "&#39;");
}

// The fence's info string up to the first blank; only a plain name is kept.
export function fenceLanguage(info: string | undefined): string {
  const word = (info ?? "").trim().split(/\s+/, 1)[0] ?? "";
  return /^[\w+#.-]{1,40}$/.test(word) ? word.toLowerCase() : "";
}

export function highlightCode(text: string, language: string): { html: string; highlighted: boolean } {
  if (language && hljs.getLanguage(language)) {
    return { html: hljs.highlight(text, { language, ignoreIllegals: true }).value, highlighted: true };
  }
  return { html: escapeHtml(text), highlighted: false };
}

// A fence whose closing line has not arrived yet (an answer still streaming)
// is shown plain: highlighting it again on every frame would cost the most
// exactly while the answer grows.
export function fenceClosed(raw: string): boolean {
  const lines = raw.trimEnd().split("\n");
  return lines.length > 1 && /^ {0,3}(?:`{3,}|~{3,})\s*$/.test(lines[lines.length - 1]);
}

export function renderCodeBlock(text: string, info: string | undefined, closed = true): string {
  const body = text.replace(/\n$/, "");
  // A file block becomes a card once the whole block has arrived.
  const file = closed ? fileFence(info, body) : null;
  if (file) return renderFileCard(file.name, file.body, escapeHtml);
  const language = fenceLanguage(info);
  const { html, highlighted } = closed ? highlightCode(body, language) : { html: escapeHtml(body), highlighted: false };
  const classes = [highlighted ? "hljs" : "", language ? `language-${language}` : ""].filter(Boolean).join(" ");
  return (
    `<div class="md-code">` +
    `<div class="md-code-bar"><span class="md-code-lang">${escapeHtml(language)}</span>` +
    `<button type="button" class="md-code-copy" ${COPY_CODE_ATTR}="" title="${COPY_CODE_LABEL}" aria-label="${COPY_CODE_LABEL}">Copy</button></div>` +
    `<pre><code${classes ? ` class="${classes}"` : ""}>${html}</code></pre>` +
    `</div>\n`
  );
}
