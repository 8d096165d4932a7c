// The sentences a compaction answers with.
import { countNoun, formatNumber } from "../../ui/format";
import type { CompactionRecord } from "../store";

export type CompactFailureReason = "no-model" | "no-conversation" | "nothing-to-compact" | "unusable" | "aborted" | "call-failed";

export type CompactResult =
  | { ok: true; record: CompactionRecord; summarised: number; savedTokens: number }
  | { ok: false; reason: CompactFailureReason; detail?: string };

export const COMPACT_TEXTS = {
  alreadyCovered:
    "Nothing new to summarise — everything before the last summary is already covered, and the turns since then are the ones being kept.",
  tooShort: "Nothing to summarise yet — this conversation is still short enough to send whole.",
  gone: "That chat is gone, so there was nothing to summarise.",
  aborted: "Stopped before the summary was written. Nothing changed.",
  noModel: "No model is selected, so there is nothing to write the summary.",
  notSmaller: "These turns are already short — a summary would take up more room than they do, so nothing changed.",
  unusable:
    "The model did not produce a usable summary, so nothing changed. Older turns still get shortened automatically when the context fills up.",
  failed:
    "The summary could not be written, so nothing changed. Older turns still get shortened automatically when the context fills up.",
  working: "Summarising the earlier turns…",
  autoFailedLead: "Auto-compaction did not go through. ",
} as const;

export function compactResultText(result: CompactResult): string {
  if (result.ok) {
    return (
      `Summarised ${countNoun(result.summarised, "earlier message")}, about ${formatNumber(result.savedTokens)} tokens less ` +
      "in every following request. The full conversation is still here; only what gets sent changed."
    );
  }
  switch (result.reason) {
    case "nothing-to-compact":
      return result.detail === "already-compacted" ? COMPACT_TEXTS.alreadyCovered : COMPACT_TEXTS.tooShort;
    case "no-conversation":
      return COMPACT_TEXTS.gone;
    case "aborted":
      return COMPACT_TEXTS.aborted;
    case "no-model":
      return COMPACT_TEXTS.noModel;
    case "unusable":
      return result.detail === "not-smaller" ? COMPACT_TEXTS.notSmaller : COMPACT_TEXTS.unusable;
    default:
      return COMPACT_TEXTS.failed;
  }
}
