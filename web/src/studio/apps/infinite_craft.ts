// Infinite Craft: mix two items, and the model names what they make. A pair is
// asked once; its answer is kept for either order.
import { h } from "../page/dom";
import { CRAFT_KEEP, CRAFT_STARTERS, UNCLEAN, craftResult, pairKey } from "../tools/craft";
import type { AppServices } from "./chat_app";
import { NO_MODEL } from "./cloud_chat";
import { modelChooser } from "./model_chooser";
import type { CloneApp } from "./registry";

export const CRAFT_SYSTEM =
  "You are the engine of a crafting game. Given two things, answer with one line only: one emoji, a space, then the name (one to three words) of what they make together. Example: Water + Fire = ♨️ Steam.";

function readJson<T>(storage: Storage, key: string, fallback: T): T {
  try {
    const value: unknown = JSON.parse(storage.getItem(key) ?? "null");
    return (value ?? fallback) as T;
  } catch {
    return fallback;
  }
}

export function infiniteCraftApp(s: AppServices): CloneApp {
  return {
    id: "infinite-craft",
    name: "Infinite Craft (mix anything)",
    about: "Start with water, fire, earth and wind, and mix your way to anything.",
    group: "Fun and games",
    open(into, ctx) {
      let items = readJson<string[]>(s.storage, "velto-craft-items", []);
      if (!Array.isArray(items) || !items.length) items = [...CRAFT_STARTERS];
      let combos = readJson<Record<string, string>>(s.storage, "velto-craft-combos", {});
      if (!combos || typeof combos !== "object" || Array.isArray(combos)) combos = {};
      let picked: string | null = null;
      let fresh: string | null = null;
      const model = modelChooser(s.chat, s.storage, "velto-tool-model");
      const status = h("p", { className: "status", role: "status" });
      const filter = h("input", { type: "search", placeholder: "Search your discoveries", "aria-label": "Search your discoveries" }) as HTMLInputElement;
      const shelf = h("div", { className: "ideas craft-items" });
      const save = () => {
        items = items.slice(0, CRAFT_KEEP);
        s.storage.setItem("velto-craft-items", JSON.stringify(items));
        s.storage.setItem("velto-craft-combos", JSON.stringify(combos));
      };
      const draw = () => {
        const needle = filter.value.trim().toLowerCase();
        shelf.replaceChildren(
          ...items
            .filter((item) => !needle || item.toLowerCase().includes(needle))
            .map((item) =>
              h("button", { type: "button", "aria-pressed": String(item === picked), className: item === fresh ? "fresh" : "", onclick: () => void tap(item) }, item),
            ),
        );
      };
      const mix = async (a: string, b: string): Promise<string | null> => {
        const key = pairKey(a, b);
        if (combos[key]) return combos[key];
        if (!model.value) {
          status.textContent = NO_MODEL;
          return null;
        }
        status.textContent = "Mixing...";
        const answer = await s.chat.single(
          model.value,
          [
            { role: "system", content: CRAFT_SYSTEM },
            { role: "user", content: `${a} + ${b}` },
          ],
          ctx.signal,
        );
        const result = craftResult(answer);
        if (!result) {
          status.textContent = UNCLEAN;
          return null;
        }
        combos[key] = result;
        return result;
      };
      const tap = async (item: string) => {
        if (!picked) {
          picked = item;
          draw();
          return;
        }
        const first = picked;
        picked = null;
        try {
          const result = await mix(first, item);
          if (!result) return draw();
          if (items.includes(result)) {
            status.textContent = `You got ${result} again.`;
            fresh = null;
          } else {
            items.unshift(result);
            fresh = result;
            status.textContent = `New: ${result}`;
          }
          save();
        } catch (error) {
          if (!ctx.signal.aborted) status.textContent = error instanceof Error ? error.message : String(error);
        }
        draw();
      };
      const restart = h("button", { type: "button" }, "Start over");
      restart.addEventListener("click", () => {
        if (!confirm("Start over with the four elements? Your discoveries will be lost.")) return;
        items = [...CRAFT_STARTERS];
        combos = {};
        fresh = null;
        save();
        draw();
      });
      filter.addEventListener("input", draw);
      into.append(h("p", { className: "about" }, "Tap two items to mix them."), h("div", { className: "key-row" }, model, filter, restart), status, shelf);
      draw();
    },
  };
}
