// The contrast of rendered text against what is drawn behind it, measured in
// the page from computed styles (WCAG 2 relative luminance and ratio). The
// background is the stack of the element's and its ancestors' background
// colours blended down to an opaque one; a gradient counts with whichever
// of its colours reads worst. Opacity of the element and its ancestors fades
// the text towards that background.
import type { Locator, Page } from "@playwright/test";

export interface TextContrast {
  text: string;
  ratio: number;
  color: string;
  background: string;
}

/** Every visible, enabled piece of text inside the locator's element, with its contrast ratio. */
export function textContrasts(root: Locator): Promise<TextContrast[]> {
  return root.evaluate((element) => {
    type Rgba = [number, number, number, number];
    // "rgb(…)"/"rgba(…)" in 0–255, and "color(srgb r g b / a)" in 0–1 (what color-mix() computes to).
    const parse = (text: string): Rgba[] =>
      [...text.matchAll(/(rgba?|color)\(([^)]+)\)/g)].map((match) => {
        const srgb = match[1] === "color";
        const parts = match[2].replace(/^\s*srgb\s+/, "").split(/[\s,/]+/).filter(Boolean).map(Number);
        const scale = srgb ? 255 : 1;
        return [parts[0] * scale, parts[1] * scale, parts[2] * scale, parts.length > 3 ? parts[3] : 1];
      });
    const over = (top: Rgba, below: Rgba): Rgba => {
      const alpha = top[3] + below[3] * (1 - top[3]);
      if (alpha === 0) return [0, 0, 0, 0];
      const mix = (i: number) => (top[i] * top[3] + below[i] * below[3] * (1 - top[3])) / alpha;
      return [mix(0), mix(1), mix(2), alpha];
    };
    const luminance = ([r, g, b]: Rgba) => {
      const channel = (value: number) => {
        const c = value / 255;
        return c <= 0.03928 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4;
      };
      return 0.2126 * channel(r) + 0.7152 * channel(g) + 0.0722 * channel(b);
    };
    const ratio = (a: Rgba, b: Rgba) => {
      const [light, dark] = [luminance(a), luminance(b)].sort((x, y) => y - x);
      return (light + 0.05) / (dark + 0.05);
    };
    const show = ([r, g, b, a]: Rgba) => `rgba(${Math.round(r)}, ${Math.round(g)}, ${Math.round(b)}, ${a.toFixed(2)})`;

    // The possible backgrounds behind an element: one per gradient colour.
    const backgrounds = (node: Element | null): Rgba[] => {
      if (!node) return [[255, 255, 255, 1]];
      const style = getComputedStyle(node);
      const own = parse(style.backgroundColor)[0] ?? [0, 0, 0, 0];
      const gradient = style.backgroundImage.includes("gradient") ? parse(style.backgroundImage) : [];
      const layers = gradient.length ? gradient.map((stop) => over(stop, own)) : [own];
      if (layers.every((layer) => layer[3] >= 1)) return layers;
      const below = backgrounds(node.parentElement);
      return layers.flatMap((layer) => below.map((under) => over(layer, under)));
    };
    const opacity = (node: Element | null): number => (node ? Number(getComputedStyle(node).opacity) * opacity(node.parentElement) : 1);

    const results: { text: string; ratio: number; color: string; background: string }[] = [];
    const walker = document.createTreeWalker(element, NodeFilter.SHOW_TEXT);
    const seen = new Set<Element>();
    for (let node = walker.nextNode(); node; node = walker.nextNode()) {
      const owner = node.parentElement;
      if (!owner || seen.has(owner) || !node.textContent?.trim()) continue;
      seen.add(owner);
      const box = owner.getBoundingClientRect();
      const style = getComputedStyle(owner);
      if (box.width === 0 || box.height === 0 || style.visibility !== "visible") continue;
      if (owner.closest("[disabled], [aria-disabled='true'], [aria-hidden='true'], .kh-sr-only")) continue;
      const fade = opacity(owner);
      let worst: { ratio: number; color: Rgba; background: Rgba } | null = null;
      for (const background of backgrounds(owner)) {
        const base: Rgba = [background[0], background[1], background[2], 1];
        const text = parse(style.color)[0];
        const shown = over([text[0], text[1], text[2], text[3] * fade], base);
        const value = ratio(shown, base);
        if (!worst || value < worst.ratio) worst = { ratio: value, color: shown, background: base };
      }
      if (worst) results.push({ text: node.textContent.trim().slice(0, 60), ratio: Math.round(worst.ratio * 100) / 100, color: show(worst.color), background: show(worst.background) });
    }
    return results;
  });
}

// Transitions and entrance animations settle before colours are read. A theme
// switch can start a transition a frame later (a class that a component sets
// after it renders again), so this waits until two frames pass with none left.
export async function settled(page: Page): Promise<void> {
  await page.evaluate(async () => {
    const nextFrame = () => new Promise<void>((resolve) => requestAnimationFrame(() => resolve()));
    for (let round = 0; round < 20; round++) {
      await nextFrame();
      await nextFrame();
      const running = document
        .getAnimations()
        .filter((animation) => animation.playState !== "finished")
        .filter((animation) => Number.isFinite(animation.effect?.getComputedTiming().endTime ?? Infinity));
      if (running.length === 0) return;
      await Promise.all(running.map((animation) => animation.finished.catch(() => {})));
    }
  });
}
