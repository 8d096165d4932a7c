// Focus rules of dialogs: what is focusable, what looks destructive, which
// element gets focus first, and making the rest of the page inert.
const FOCUSABLE =
  'a[href], button, input, select, textarea, summary, [contenteditable]:not([contenteditable="false"]), [tabindex]';

export function focusableElements(root: HTMLElement): HTMLElement[] {
  return Array.from(root.querySelectorAll<HTMLElement>(FOCUSABLE)).filter((el) => {
    if ((el as HTMLButtonElement).disabled) return false;
    if (el.hidden || el.closest("[hidden]")) return false;
    if (el.closest('[aria-hidden="true"]') || el.closest("[inert]")) return false;
    const tabindex = el.getAttribute("tabindex");
    if (tabindex !== null && Number(tabindex) < 0) return false;
    return true;
  });
}

const DESTRUCTIVE_WORDS =
  /delete|remove|discard|erase|reset|uninstall|wipe|destroy|overwrite|revoke|löschen|loeschen|entfernen|verwerfen|zurücksetzen|zuruecksetzen|überschreiben/i;

export function isDestructive(el: Element): boolean {
  if (el.hasAttribute("data-destructive")) return true;
  if (el.hasAttribute("data-safe")) return false;
  const text = [el.getAttribute("aria-label"), el.getAttribute("data-label"), el.textContent].filter(Boolean).join(" ");
  return DESTRUCTIVE_WORDS.test(text);
}

const isClose = (el: Element) => el.hasAttribute("data-dialog-close");
const isLink = (el: Element) => el.tagName === "A";

export function initialFocusTarget(panel: HTMLElement): HTMLElement {
  const all = focusableElements(panel);
  return (
    all.find((el) => el.hasAttribute("data-autofocus")) ??
    all.find((el) => !isClose(el) && !isDestructive(el) && !isLink(el)) ??
    all.find((el) => !isClose(el) && !isDestructive(el)) ??
    all.find(isClose) ??
    panel
  );
}

// Makes every sibling along the path from `root` up to the body inert and
// hidden from assistive technology; answers a function that restores exactly
// those it changed.
export function inertOutside(root: HTMLElement): () => void {
  const changed: HTMLElement[] = [];
  let node: HTMLElement | null = root;
  while (node && node !== document.body && node.parentElement) {
    for (const sibling of Array.from(node.parentElement.children)) {
      if (sibling === node || !(sibling instanceof HTMLElement)) continue;
      if (
        sibling.hasAttribute("data-kh-dialog") ||
        sibling.hasAttribute("data-kh-above-dialogs") ||
        sibling.hasAttribute("inert") ||
        sibling.getAttribute("aria-hidden") === "true"
      )
        continue;
      if (sibling.tagName === "SCRIPT" || sibling.tagName === "STYLE") continue;
      sibling.setAttribute("inert", "");
      sibling.setAttribute("aria-hidden", "true");
      changed.push(sibling);
    }
    node = node.parentElement;
  }
  return () => {
    for (const el of changed) {
      el.removeAttribute("inert");
      el.removeAttribute("aria-hidden");
    }
  };
}
