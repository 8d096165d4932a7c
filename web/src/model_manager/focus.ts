// Opening the Model Manager on a tab, a category and a model to find. The
// request waits in this store until the view takes it, so a view that is
// still loading its chunk gets it too.
import { create } from "zustand";
import { useUiStore } from "../stores/ui_store";
import type { CategoryId } from "./categories";
import type { ManagerTarget } from "./target";

export interface ManagerRequest extends ManagerTarget {
  seq: number;
}

interface FocusState {
  request: ManagerRequest | null;
  take: () => ManagerRequest | null;
}

export const useModelManagerFocus = create<FocusState>()((set, get) => ({
  request: null,
  take: () => {
    const request = get().request;
    if (request) set({ request: null });
    return request;
  },
}));

let seq = 0;

export function openModelManagerAt(target: Partial<ManagerTarget> & { category?: CategoryId | null }): void {
  seq += 1;
  useModelManagerFocus.setState({
    request: { tab: target.tab ?? "installed", category: target.category ?? null, find: target.find ?? "", hint: target.hint, seq },
  });
  useUiStore.getState().setView("models");
}
