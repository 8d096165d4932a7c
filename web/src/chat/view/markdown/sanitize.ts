// The last gate before rendered markdown reaches the page. The renderer
// already shows raw HTML of an answer as text; this pass holds even if a
// renderer or typesetter lets something through: no scripts, no event
// handlers, no frames, forms, styles or images, links only to http, https and
// mailto (opened outside the app), and inline styles only with the layout
// properties KaTeX writes (never a position that leaves the message).
import createDOMPurify, { type Config, type DOMPurify } from "dompurify";

const FORBID_TAGS = [
  "style", "link", "meta", "base", "script", "noscript", "template", "iframe", "frame", "frameset", "object", "embed",
  "applet", "form", "textarea", "select", "option", "img", "picture", "source", "video", "audio", "track", "svg", "dialog",
];
const FORBID_ATTR = ["id", "name", "srcset", "action", "formaction", "background", "poster", "ping", "autofocus"];

const SAFE_HREF = /^(?:https?:|mailto:)/i;

// Properties KaTeX sets inline, with values that cannot reach outside.
const STYLE_PROPERTY = /^(?:height|width|min-width|top|bottom|left|margin(?:-(?:left|right|top|bottom))?|padding-left|vertical-align|border-(?:bottom|top|right)-width|border-width|border-right-style|border-style|border-color|color|background-color|text-shadow|position)$/;
const STYLE_VALUE = /^[-\w.%#(), ]*$/;

export function safeStyle(value: string): string | null {
  const kept: string[] = [];
  for (const declaration of value.split(";")) {
    if (!declaration.trim()) continue;
    const colon = declaration.indexOf(":");
    if (colon < 0) return null;
    const property = declaration.slice(0, colon).trim().toLowerCase();
    const body = declaration.slice(colon + 1).trim();
    if (!STYLE_PROPERTY.test(property) || !STYLE_VALUE.test(body) || /url\s*\(|expression|var\s*\(/i.test(body)) return null;
    if (property === "position" && body !== "relative") return null;
    kept.push(`${property}:${body}`);
  }
  return kept.length ? kept.join(";") : null;
}

const CONFIG: Config = {
  USE_PROFILES: { html: true, mathMl: true },
  FORBID_TAGS,
  FORBID_ATTR,
};

let purifier: DOMPurify | null = null;

function instance(): DOMPurify {
  if (purifier) return purifier;
  const created = createDOMPurify(window);
  created.addHook("uponSanitizeAttribute", (_node, data) => {
    if (data.attrName !== "style") return;
    const style = safeStyle(data.attrValue);
    if (style === null) data.keepAttr = false;
    else data.attrValue = style;
  });
  created.addHook("afterSanitizeAttributes", (node) => {
    if (node.tagName !== "A") return;
    const href = node.getAttribute("href");
    if (href !== null && !SAFE_HREF.test(href.trim())) node.removeAttribute("href");
    if (node.hasAttribute("href")) {
      node.setAttribute("target", "_blank");
      node.setAttribute("rel", "noreferrer noopener");
    } else {
      node.removeAttribute("target");
    }
  });
  purifier = created;
  return created;
}

export function sanitizeHtml(html: string): string {
  return instance().sanitize(html, CONFIG) as string;
}
