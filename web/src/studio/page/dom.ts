// Small DOM helpers for the Studio's plain-script pages. Outside text is
// always inserted as text, and a link is made only from an http(s) address.
type Attrs = Record<string, string | number | boolean | undefined | ((event: Event) => void)>;
type Child = Node | string | null | undefined | false;

export function h<K extends keyof HTMLElementTagNameMap>(tag: K, attrs: Attrs = {}, ...children: Child[]): HTMLElementTagNameMap[K] {
  const el = document.createElement(tag);
  for (const [name, value] of Object.entries(attrs)) {
    if (value === undefined || value === false) continue;
    if (typeof value === "function") el.addEventListener(name.replace(/^on/, "").toLowerCase(), value);
    else if (name === "className") el.className = String(value);
    else if (value === true) el.setAttribute(name, "");
    else el.setAttribute(name, String(value));
  }
  for (const child of children) {
    if (child === null || child === undefined || child === false) continue;
    el.append(child);
  }
  return el;
}

export function isWebAddress(address: unknown): address is string {
  if (typeof address !== "string") return false;
  try {
    const url = new URL(address);
    return url.protocol === "http:" || url.protocol === "https:";
  } catch {
    return false;
  }
}

/** A link opening in a new tab for an http(s) address; any other address is plain text. */
export function safeLink(address: unknown, label: string, attrs: Attrs = {}): HTMLElement {
  if (!isWebAddress(address)) return h("span", { className: "plain-address" }, label);
  return h("a", { href: address, target: "_blank", rel: "noopener noreferrer", ...attrs }, label);
}
