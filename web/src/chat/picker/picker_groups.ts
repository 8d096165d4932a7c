// How the chat header's model picker orders a long model list: models being
// switched in, the model holding the local slot, one group per extra
// OpenAI-compatible entry, the unfiltered models, then families.
import type { ModelRecord } from "../../models";
import { normalizeModelFamilyName } from "../capabilities";

export const UNFILTERED_GROUP = "Unfiltered";
export const OTHER_GROUP = "Other";

const UNFILTERED_NAME =
  /abliterat|uncensor|unfilter|decensor|heretic|josiefied|(?:^|[^a-z0-9])lexi(?![a-z0-9])|dolphin|no[\s_-]*refus|nsfw/i;

export function looksUnfiltered(name: string): boolean {
  return UNFILTERED_NAME.test(name);
}

// Families in the order the picker shows them; each with the pattern that
// recognises it in a reduced model name.
const KNOWN_FAMILIES: ReadonlyArray<[string, RegExp]> = [
  ["Qwen", /^qw(?:en|q)/],
  ["Gemma", /^gemma/],
  ["Llama", /^(?:llama|codellama|tinyllama)/],
  ["Mistral", /^(?:mistral|mixtral|ministral|magistral|devstral|codestral)/],
  ["DeepSeek", /^deepseek/],
  ["Phi", /^phi/],
  ["Hermes", /^(?:nous-)?hermes/],
  ["Dolphin", /^dolphin/],
  ["GLM", /^(?:glm|chatglm|codegeex)/],
  ["gpt-oss", /^gpt-oss/],
  ["Yi", /^yi(?![a-z])/],
  ["Command", /^(?:command|c4ai)/],
  ["Claude", /^claude/],
  ["GPT / o-series", /^(?:gpt|chatgpt|o\d)/],
  ["Gemini", /^gemini/],
  ["Grok", /^grok/],
];

export function familyOf(model: Pick<ModelRecord, "model" | "name">): string {
  const reduced = normalizeModelFamilyName(model.model || model.name);
  for (const [family, pattern] of KNOWN_FAMILIES) if (pattern.test(reduced)) return family;
  const word = /^[a-z]+/.exec(reduced)?.[0];
  return word && word.length > 1 ? word[0].toUpperCase() + word.slice(1) : OTHER_GROUP;
}

export interface PickerGroup {
  heading: string;
  models: ModelRecord[];
}

export interface PickerGrouping {
  groups: PickerGroup[];
  showHeadings: boolean;
}

export interface GroupingFacts {
  /** Model keys being switched in right now. */
  switchingIn?: readonly string[];
  /** The model key that holds the local slot. */
  slotHolder?: string | null;
  /** Entry id → the entry's name, for extra OpenAI-compatible entries. */
  entryNames?: ReadonlyMap<string, string>;
}

export function groupPickerModels(models: readonly ModelRecord[], facts: GroupingFacts = {}): PickerGrouping {
  const taken = new Set<string>();
  const groups: PickerGroup[] = [];
  const take = (heading: string, rows: ModelRecord[]) => {
    const fresh = rows.filter((row) => !taken.has(row.name));
    for (const row of fresh) taken.add(row.name);
    if (fresh.length > 0) groups.push({ heading, models: fresh });
  };

  const switching = new Set(facts.switchingIn ?? []);
  take("Switching", models.filter((row) => switching.has(row.name)));
  if (facts.slotHolder) take("Loaded", models.filter((row) => row.name === facts.slotHolder));

  let entryGroups = 0;
  for (const [entryId, entryName] of facts.entryNames ?? []) {
    const before = groups.length;
    take(entryName, models.filter((row) => row.providerEntry === entryId));
    if (groups.length > before) entryGroups += 1;
  }

  const unfilteredBefore = groups.length;
  take(UNFILTERED_GROUP, models.filter((row) => looksUnfiltered(row.name) || looksUnfiltered(row.displayName ?? "")));
  const hasUnfiltered = groups.length > unfilteredBefore;

  const byFamily = new Map<string, ModelRecord[]>();
  for (const row of models) {
    if (taken.has(row.name)) continue;
    const family = familyOf(row);
    byFamily.set(family, [...(byFamily.get(family) ?? []), row]);
  }
  const knownOrder = KNOWN_FAMILIES.map(([family]) => family);
  const families = [...byFamily.keys()].sort((a, b) => {
    if (a === OTHER_GROUP || b === OTHER_GROUP) return a === OTHER_GROUP ? 1 : -1;
    const ia = knownOrder.indexOf(a);
    const ib = knownOrder.indexOf(b);
    if (ia >= 0 || ib >= 0) return ia < 0 ? 1 : ib < 0 ? -1 : ia - ib;
    return a.localeCompare(b);
  });
  for (const family of families) take(family, byFamily.get(family) ?? []);

  return { groups, showHeadings: entryGroups > 0 || hasUnfiltered || families.length > 1 };
}

// Keys of the list: where the highlight goes, or null when the key is not ours.
export function movePickerHighlight(current: number, key: string, count: number, typingInSearch = false): number | null {
  if (count <= 0) return null;
  const last = count - 1;
  const clamp = (index: number) => Math.max(0, Math.min(last, index));
  switch (key) {
    case "ArrowDown":
      return clamp(current + 1);
    case "ArrowUp":
      return clamp(current - 1);
    case "PageDown":
      return clamp(current + 10);
    case "PageUp":
      return clamp(current - 10);
    case "Home":
      return typingInSearch ? null : 0;
    case "End":
      return typingInSearch ? null : last;
    default:
      return null;
  }
}
