// Sizes a text field to its content with a hidden mirror field kept in a
// closed shadow root, capped at a maximum height.
const COPIED_STYLES = [
  "box-sizing",
  "width",
  "padding-top",
  "padding-right",
  "padding-bottom",
  "padding-left",
  "border-top-width",
  "border-right-width",
  "border-bottom-width",
  "border-left-width",
  "font-family",
  "font-size",
  "font-weight",
  "font-style",
  "font-stretch",
  "font-variant",
  "font-feature-settings",
  "font-variation-settings",
  "font-kerning",
  "letter-spacing",
  "word-spacing",
  "line-height",
  "text-transform",
  "text-indent",
  "tab-size",
  "white-space",
  "word-break",
  "overflow-wrap",
  "hyphens",
  "direction",
  "text-rendering",
];

let mirror: HTMLTextAreaElement | null = null;

function mirrorField(): HTMLTextAreaElement {
  if (mirror && mirror.isConnected) return mirror;
  const host = document.createElement("div");
  host.setAttribute("aria-hidden", "true");
  host.style.cssText = "position:fixed;top:0;left:0;width:0;height:0;overflow:hidden;visibility:hidden;pointer-events:none";
  const shadow = host.attachShadow({ mode: "closed" });
  mirror = document.createElement("textarea");
  mirror.setAttribute("data-kh-textarea-mirror", "");
  mirror.tabIndex = -1;
  mirror.style.cssText = "position:absolute;top:0;left:0;height:0;min-height:0;overflow:hidden;border-style:solid;resize:none";
  shadow.appendChild(mirror);
  document.body.appendChild(host);
  return mirror;
}

export function fitTextarea(field: HTMLTextAreaElement, maxHeight: number): void {
  const computed = getComputedStyle(field);
  const width = parseFloat(computed.width);
  if (!width) return;
  const copy = mirrorField();
  for (const name of COPIED_STYLES) copy.style.setProperty(name, computed.getPropertyValue(name));
  copy.rows = field.rows;
  copy.placeholder = field.placeholder;
  copy.value = field.value;
  const height = `${Math.min(copy.scrollHeight, maxHeight)}px`;
  if (field.style.height !== height) field.style.height = height;
}
