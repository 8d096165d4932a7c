// The picker's marks, filter chips and sentences.
import type { ModelRecord } from "../../models";
import { formatContextSize } from "../../ui/format";
import { supportsThinking } from "../capabilities";

export const PICKER_TEXTS = {
  chatOnly: "Chat only",
  chatOnlyTip: "This model does not support tool calling, so Agent and Code mode cannot use it",
  readsImages: "Reads images",
  alwaysThinks: "Always thinks before it answers",
  canThink: "Can think before it answers",
  thinks: "Thinks before it answers",
  limitedCapacity: "Limited capacity",
  limitedCapacityTip:
    "All customers share a small number of requests a minute on this model. At busy times it asks you to wait a few seconds.",
  groupingFailed: "Couldn't group the model list, showing it flat.",
  retry: "Retry",
  noMatch: "No models match. Clear the search or a tag.",
  noModels: "No models available",
  noBackend:
    "No AI backend is enabled, so there is nothing to list. Open Settings, go to AI Backends, and press Enable on the backend you switched off, or Add Provider.",
  openSettings: "Open Settings",
  cloudNote:
    "Cloud mode shows hosted models only. Switch the app to Local mode to use Ollama, LM Studio or the Velto Engine.",
  hiddenNoTools: " hidden, no tool calling",
  chooseModel: "Choose a model",
  sendWaits: "Choose a model to send your message. Your text and attachments are kept.",
  sendWaitsNoneListed: "Your message needs a chat model, and none is listed yet. Your text and attachments are kept.",
  engineMissing: "Velto Engine is missing from your providers.",
  openBackends: "Open AI Backends",
  unloadAll: "Unload all models",
  unloadAllFailed: "Could not unload the models. Ollama did not answer.",
} as const;

export function answeredByNote(model: string): string {
  return `The answers in this chat were written by ${model}. The next answer runs on the model picked here.`;
}

export function lmStudioLoadFailedText(model: string): string {
  return `Couldn't load "${model}" into LM Studio. Try the On/Off button on the model's row, or load it in LM Studio directly.`;
}

export type PickerChip = "marked" | "vision" | "thinking" | "free";

export interface ModelMarks {
  unfiltered: boolean;
  chatOnly: boolean;
  readsImages: boolean;
  thinking: string | null;
  context: string | null;
  limitedCapacity: boolean;
}

export function modelMarks(row: ModelRecord): ModelMarks {
  let thinking: string | null = null;
  if (row.thinkMode === "always") thinking = PICKER_TEXTS.alwaysThinks;
  else if (row.thinkMode === "toggle") thinking = PICKER_TEXTS.canThink;
  else if (!row.thinkMode && supportsThinking(row.model || row.name)) thinking = PICKER_TEXTS.thinks;
  return {
    unfiltered: row.unrestricted === true || row.unfiltered === true,
    chatOnly: row.supportsTools === false,
    readsImages: row.supportsVision === true,
    thinking,
    context: row.contextLength && row.contextLength > 0 ? formatContextSize(row.contextLength) : null,
    limitedCapacity: row.limitedCapacity === true,
  };
}

function isFree(row: ModelRecord): boolean {
  if (row.creditRates === undefined || row.creditRates === null) return true;
  if (typeof row.creditRates === "number") return row.creditRates === 0;
  if (typeof row.creditRates === "object") {
    return Object.values(row.creditRates as Record<string, unknown>).every((rate) => !(typeof rate === "number" && rate > 0));
  }
  return false;
}

export function matchesChip(row: ModelRecord, chip: PickerChip): boolean {
  const marks = modelMarks(row);
  switch (chip) {
    case "marked":
      return marks.unfiltered;
    case "vision":
      return marks.readsImages;
    case "thinking":
      return marks.thinking !== null;
    case "free":
      return isFree(row);
  }
}

// Search by name (the display name for cloud models), then the chips.
export function filterPickerModels(rows: readonly ModelRecord[], query: string, chips: readonly PickerChip[]): ModelRecord[] {
  const needle = query.trim().toLowerCase();
  return rows.filter((row) => {
    const shown = (row.displayName ?? row.model ?? row.name).toLowerCase();
    if (needle && !shown.includes(needle) && !row.name.toLowerCase().includes(needle)) return false;
    return chips.every((chip) => matchesChip(row, chip));
  });
}
