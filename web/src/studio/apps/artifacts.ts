// Artifacts of an answer: fenced blocks that are a page or a picture to
// preview, or long enough to keep as a file.
export interface Artifact {
  lang: string;
  code: string;
  title: string;
  previewable: boolean;
}

const EXTENSIONS: Record<string, string> = {
  html: "html",
  svg: "svg",
  js: "js",
  javascript: "js",
  ts: "ts",
  typescript: "ts",
  py: "py",
  python: "py",
  css: "css",
  json: "json",
  md: "md",
  markdown: "md",
};

export const LONG_BLOCK = 700;

export function parseArtifacts(answer: string): Artifact[] {
  const found: Artifact[] = [];
  const counts = { page: 0, svg: 0, file: 0 };
  for (const match of answer.matchAll(/```([^\n`]*)\n([\s\S]*?)```/g)) {
    const lang = match[1].trim().toLowerCase();
    const code = match[2];
    const isSvg = lang === "svg" || (lang === "xml" && /<svg[\s>]/i.test(code));
    const isHtml = lang === "html";
    if (!isSvg && !isHtml && code.length < LONG_BLOCK) continue;
    let title: string;
    const named = /<title[^>]*>([^<]*)<\/title>/i.exec(code)?.[1]?.trim();
    if (named && (isHtml || isSvg)) title = named.slice(0, 60);
    else if (isHtml) title = `Web page ${++counts.page}`;
    else if (isSvg) title = `SVG image ${++counts.svg}`;
    else title = `${lang || "text"} file ${++counts.file}`;
    found.push({ lang: isSvg ? "svg" : lang, code, title, previewable: isHtml || isSvg });
  }
  return found;
}

/** The download name: the title (at most 40 characters) and the language's extension. */
export function artifactFileName(artifact: Artifact): string {
  const base = artifact.title.replace(/[^\w\- ]+/g, "").trim().replace(/\s+/g, "-").slice(0, 40) || "artifact";
  return `${base}.${EXTENSIONS[artifact.lang] ?? "txt"}`;
}

/** A fragment as a full document: an svg centred on a white page, other html with a 12-pixel margin. */
export function previewDocument(artifact: Artifact): string {
  const code = artifact.code;
  if (/<html[\s>]/i.test(code) || /^\s*<!doctype/i.test(code)) return code;
  if (artifact.lang === "svg") {
    return `<!doctype html><html><body style="margin:0;min-height:100vh;display:grid;place-items:center;background:#fff">${code}</body></html>`;
  }
  return `<!doctype html><html><head><meta charset="utf-8"></head><body style="margin:12px">${code}</body></html>`;
}

/** The local fall-back frame's sandbox: scripts run, but never with the App's origin. */
export const FALLBACK_SANDBOX = "allow-scripts allow-forms allow-modals";
export const SANDBOX_WAIT_MS = 3500;

/**
 * Shows an artifact: in the maker's sandbox page when it answers within 3.5 s,
 * messages going to that page's origin only; else in a local sandboxed frame.
 */
export function showPreview(into: HTMLElement, artifact: Artifact, api: string | null): () => void {
  const html = previewDocument(artifact);
  const fallBack = () => {
    const local = document.createElement("iframe");
    local.setAttribute("sandbox", FALLBACK_SANDBOX);
    local.className = "artifact-frame";
    local.title = artifact.title;
    local.srcdoc = html;
    into.replaceChildren(local);
  };
  if (!api) {
    fallBack();
    return () => {};
  }
  let sandboxOrigin: string;
  try {
    sandboxOrigin = new URL(api).origin;
  } catch {
    fallBack();
    return () => {};
  }
  const frame = document.createElement("iframe");
  frame.className = "artifact-frame";
  frame.title = artifact.title;
  frame.src = `${api}/artifact-frame`;
  let answered = false;
  const onMessage = (event: MessageEvent) => {
    if (event.source !== frame.contentWindow || event.origin !== sandboxOrigin) return;
    if ((event.data as { type?: unknown })?.type !== "velto-artifact-ready") return;
    answered = true;
    frame.contentWindow?.postMessage({ type: "velto-artifact", html }, sandboxOrigin);
  };
  window.addEventListener("message", onMessage);
  const timer = setTimeout(() => {
    if (answered) return;
    window.removeEventListener("message", onMessage);
    fallBack();
  }, SANDBOX_WAIT_MS);
  into.replaceChildren(frame);
  return () => {
    clearTimeout(timer);
    window.removeEventListener("message", onMessage);
  };
}
