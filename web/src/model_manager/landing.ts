// Where a request to open the Model Manager lands.
import type { CategoryId } from "./categories";
import { itemHolding, itemMatches, type GetNewItem } from "./catalogue";
import { matchesSearch, type InstalledEntry } from "./installed";
import type { ManagerTarget } from "./target";

// The category a request lands on: the one that holds the model it asks to
// find, else the one it names, else Chat.
export function landingCategory(target: ManagerTarget, entries: readonly InstalledEntry[], items: readonly GetNewItem[]): CategoryId {
  const name = target.find || target.hint || "";
  if (name) {
    const installed = entries.find((entry) => matchesSearch(entry, name));
    const listed = itemHolding(items, name) ?? items.find((item) => itemMatches(item, name));
    const first = target.tab === "installed" ? installed ?? listed : listed ?? installed;
    if (first) return first.category;
  }
  return target.category ?? "chat";
}
