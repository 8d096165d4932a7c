// What the searchable drop-down shows: the options a search keeps, and the
// group header at the first option of each run of one group.
import type { ReactNode } from "react";

export interface PickerTag {
  text: string;
  tone?: "accent" | "quiet";
}

export interface PickerOption {
  value: string;
  label: string;
  sublabel?: string;
  /** Shown on hover and searched like the label. */
  title?: string;
  badge?: ReactNode;
  tags?: readonly PickerTag[];
  group?: string;
}

/** The options whose label, sublabel or title contains the search text, without regard to case. */
export function filterPickerOptions(options: readonly PickerOption[], query: string): PickerOption[] {
  const wanted = query.trim().toLowerCase();
  if (!wanted) return [...options];
  return options.filter((option) => [option.label, option.sublabel, option.title].some((text) => !!text && text.toLowerCase().includes(wanted)));
}

export interface GroupHeader {
  group: string;
  count: number;
}

/**
 * By position: the header that goes above an option, for the first option of
 * each run of one group; its count is the number of shown options of that group.
 */
export function groupHeaders(options: readonly PickerOption[]): (GroupHeader | null)[] {
  const counts = new Map<string, number>();
  for (const option of options) if (option.group) counts.set(option.group, (counts.get(option.group) ?? 0) + 1);
  return options.map((option, index) =>
    option.group && option.group !== options[index - 1]?.group ? { group: option.group, count: counts.get(option.group)! } : null,
  );
}
