// Choosing a navigation item.
import { dispatchWindowEvent, OPEN_PET_EVENT } from "../events";
import { goTo, openCompare } from "../actions";
import type { NavItem } from "../logic/nav";

export function chooseNavItem(item: NavItem): void {
  if (item.id === "pet") return dispatchWindowEvent(OPEN_PET_EVENT);
  if (item.id === "compare") return openCompare();
  if (item.view) goTo(item.view);
}
