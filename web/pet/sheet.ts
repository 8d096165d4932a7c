// The wardrobe sheet "VELTO STORE": slot tabs, item cards and the balance.
import { PALETTE, SLOTS, itemCapBonus, type Item, type Slot, type StoreState } from "../src/pet/logic/wardrobe";
import { drawRows } from "./draw";

export interface SheetModel {
  store: StoreState;
  items: Item[];
  linked: boolean;
  earnedToday: number;
  cap: number;
  themeId: string | null;
  onToggle: (item: Item) => void;
}

const sheet = () => document.getElementById("sheet") as HTMLDivElement;
let tab: Slot = "head";
let last: SheetModel | null = null;

export const sheetOpen = () => !sheet().hidden;

export function openSheet(): void {
  sheet().hidden = false;
  document.getElementById("store-dot")!.hidden = true;
}

export function closeSheet(): void {
  sheet().hidden = true;
}

export function pulseBalance(): void {
  const balance = document.getElementById("balance")!;
  balance.classList.remove("pulse");
  void balance.offsetWidth;
  balance.classList.add("pulse");
  const button = document.getElementById("store-button")!;
  button.classList.remove("pulse");
  void button.offsetWidth;
  button.classList.add("pulse");
}

function picture(item: Item): HTMLCanvasElement {
  const canvas = document.createElement("canvas");
  const width = Math.max(...item.rows.map((row) => row.length), 1);
  canvas.width = width;
  canvas.height = item.rows.length;
  canvas.className = "picture";
  drawRows(canvas.getContext("2d")!, item.rows, { ...PALETTE, ...(item.art?.palette ?? {}) }, 0, 0, 1);
  return canvas;
}

export function renderSheet(model: SheetModel): void {
  last = model;
  document.getElementById("store-dot")!.hidden = model.store.seen;
  document.getElementById("balance")!.textContent = `◆ ${model.store.cores.toLocaleString()} CC`;
  const tabs = document.getElementById("tabs")!;
  tabs.replaceChildren(
    ...SLOTS.map((slot) => {
      const button = document.createElement("button");
      button.type = "button";
      button.textContent = slot.tab;
      button.setAttribute("role", "tab");
      button.setAttribute("aria-selected", String(slot.id === tab));
      button.addEventListener("click", () => {
        tab = slot.id;
        if (last) renderSheet(last);
      });
      return button;
    }),
  );
  const grid = document.getElementById("grid")!;
  grid.replaceChildren(
    ...model.items.filter((item) => item.slot === tab).map((item) => {
      const wornNow = model.store.eq[item.slot] === item.id;
      const card = document.createElement("div");
      card.className = wornNow ? "card worn" : "card";
      card.dataset.item = item.id;
      const name = document.createElement("div");
      name.className = "name";
      name.textContent = item.name;
      const chip = document.createElement("div");
      chip.className = "chip";
      chip.textContent = `+${itemCapBonus(item, model.themeId)} CC/day cap`;
      const fx = document.createElement("div");
      fx.className = "fx";
      fx.textContent = item.fx;
      const button = document.createElement("button");
      button.type = "button";
      button.textContent = wornNow ? "UNEQUIP" : "EQUIP";
      button.addEventListener("click", (event) => {
        event.stopPropagation();
        model.onToggle(item);
      });
      card.addEventListener("click", () => model.onToggle(item));
      card.append(picture(item), name, chip, fx, button);
      return card;
    }),
  );
  const tip = document.getElementById("tip")!;
  tip.textContent = model.linked
    ? `Items change how Velto looks and acts. Playing with Velto earns a few Velta-Cores (today ${model.earnedToday}/${model.cap} CC).`
    : "Items change how Velto looks and acts. Sign in to Velto AI to earn Velta-Cores.";
}
