// Opening the Model Manager on a tab, a category and a model to find. The
// request waits in this store until the view takes it, so a view that is
// still loading its chunk gets it too.
import { create } from "zustand";
import { useUiStore } from "../stores/ui_store";
import { isCategoryId, type CategoryId } from "./categories";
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

// A window that closes before the view can open (the onboarding window's
// finish) leaves the request here; the main window opens it once its frame
// appears.
const STORED_REQUEST_KEY = "kh-model-manager-request";

export function openModelManagerLater(target: ManagerTarget): void {
  try {
    localStorage.setItem(STORED_REQUEST_KEY, JSON.stringify(target));
  } catch {
    // Without storage the main window simply opens on its usual view.
  }
}

export function openStoredModelManagerRequest(): void {
  let stored: unknown = null;
  try {
    const text = localStorage.getItem(STORED_REQUEST_KEY);
    if (text === null) return;
    localStorage.removeItem(STORED_REQUEST_KEY);
    stored = JSON.parse(text);
  } catch {
    return;
  }
  if (!stored || typeof stored !== "object") return;
  const { tab, category, find, hint } = stored as Record<string, unknown>;
  openModelManagerAt({
    tab: tab === "new" ? "new" : "installed",
    category: isCategoryId(category) ? category : null,
    find: typeof find === "string" ? find : "",
    hint: typeof hint === "string" ? hint : undefined,
  });
}
