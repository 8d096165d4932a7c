// Whether a written summary is worth keeping.
import { contentLength, renderSummary, type SummaryRecord } from "./summary_record";

export type UnusableDetail = "empty" | "too-short" | "not-smaller" | "empty answer";

export const MIN_SUMMARY_CONTENT = 40;

export interface SizeFacts {
  /** The rendered length of the previous record (0 without one). */
  previousLength: number;
  /** The length of the user turns being replaced. */
  userTurnsLength: number;
  /** The length of the replaced transcript. */
  transcriptLength: number;
}

/** Nothing when usable, else why not. */
export function unusableReason(record: SummaryRecord, size: SizeFacts): UnusableDetail | undefined {
  const content = contentLength(record);
  if (content === 0) return "empty";
  if (content < MIN_SUMMARY_CONTENT) return "too-short";
  if (size.transcriptLength > 0) {
    const allowed = size.previousLength + size.userTurnsLength + size.transcriptLength / 2;
    if (renderSummary(record).length > allowed) return "not-smaller";
  }
  return undefined;
}
