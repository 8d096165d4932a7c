// Picking the model for an image or video request when the request names
// none: the Create view's model, else the preferred one, else the user is
// asked (for at most 90 s), else the first candidate.
import { create } from "zustand";

export const MODEL_PICK_TIMEOUT_MS = 90_000;
export const MODEL_PICK_POLL_MS = 250;

export type PickKind = "image" | "video-i2v" | "video-t2v";

export interface PickRequest {
  id: string;
  kind: PickKind;
  models: string[];
  current: string;
}

export interface PickAnswer {
  model: string;
  save?: boolean;
}

interface ModelPickState {
  pending: PickRequest | null;
  request: (kind: PickKind, models: string[], current: string) => Promise<PickAnswer | null>;
  choose: (answer: PickAnswer) => void;
  cancel: () => void;
}

let counter = 0;
let settle: ((answer: PickAnswer | null) => void) | null = null;

export const useModelPickStore = create<ModelPickState>()((set, get) => ({
  pending: null,
  request: async (kind, models, current) => {
    while (get().pending) await new Promise((resolve) => setTimeout(resolve, MODEL_PICK_POLL_MS));
    const request: PickRequest = { id: `pick-${++counter}`, kind, models, current };
    return new Promise<PickAnswer | null>((resolve) => {
      const timer = setTimeout(() => finish(null), MODEL_PICK_TIMEOUT_MS);
      const finish = (answer: PickAnswer | null) => {
        clearTimeout(timer);
        if (get().pending?.id === request.id) set({ pending: null });
        settle = null;
        resolve(answer);
      };
      settle = finish;
      set({ pending: request });
    });
  },
  choose: (answer) => settle?.(answer),
  cancel: () => settle?.(null),
}));

export interface PickContext {
  installedImageModels: string[];
  installedI2VModels: string[];
  installedT2VModels: string[];
  createViewModel?: string | null;
  preferred: { image?: string; videoT2V?: string; videoI2V?: string };
  savePreferred: (kind: PickKind, model: string) => void;
}

export function pickIntent(kind: "image" | "video", args: Record<string, unknown>): PickKind {
  if (kind === "image") return "image";
  return args.inputImage || args.input_image || args.image ? "video-i2v" : "video-t2v";
}

// The model to run with, or nothing when the arguments already name one or
// no candidate is installed.
export async function pickModelForGeneration(
  kind: "image" | "video",
  args: Record<string, unknown>,
  context: PickContext,
): Promise<string | null> {
  if (typeof args.model === "string" && args.model) return null;
  const intent = pickIntent(kind, args);
  const candidates =
    intent === "image" ? context.installedImageModels : intent === "video-i2v" ? context.installedI2VModels : context.installedT2VModels;
  if (candidates.length === 0) return null;
  const preferred =
    intent === "image" ? context.preferred.image : intent === "video-i2v" ? context.preferred.videoI2V : context.preferred.videoT2V;
  for (const model of [context.createViewModel, preferred]) if (model && candidates.includes(model)) return model;
  const answer = await useModelPickStore.getState().request(intent, candidates, candidates[0]);
  if (!answer || !candidates.includes(answer.model)) return candidates[0];
  if (answer.save) context.savePreferred(intent, answer.model);
  return answer.model;
}
