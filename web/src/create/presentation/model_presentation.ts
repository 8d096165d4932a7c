// How cloud models are ordered, grouped and badged in pickers.

export interface PresentedModel {
  id: string;
  label?: string;
  kind?: string;
  tier?: string;
  weights?: string;
  t2v?: boolean;
  unrestricted?: boolean;
  unfiltered?: string;
}

const TIER_ORDER: Readonly<Record<string, number>> = { best: 0, standard: 1, older: 2 };

const tierRank = (model: PresentedModel) => TIER_ORDER[model.tier ?? ""] ?? TIER_ORDER.standard;

/** Best first, then standard, then older; the order within a tier is kept. */
export function sortByTier<T extends PresentedModel>(models: readonly T[]): T[] {
  return models
    .map((model, index) => ({ model, index }))
    .sort((a, b) => tierRank(a.model) - tierRank(b.model) || a.index - b.index)
    .map((entry) => entry.model);
}

/** "Wan 2.5 Turbo" → "Wan", "Kling-2.1" → "Kling", "Hunyuan…" → "Hunyuan". */
export function modelFamilyName(label: string): string {
  const text = label.trim();
  if (/^hunyuan/i.test(text)) return "Hunyuan";
  const first = text.split(/[\s(]/, 1)[0] ?? "";
  return first.replace(/[-.]?\d.*$/, "");
}

export const OTHER_GROUP = "Other";
export const OLDER_GROUP = "Older models";

export interface GroupedModel<T> {
  model: T;
  /** The group's name, or "" when there is only one group and names are not shown. */
  group: string;
}

export function groupCloudModels<T extends PresentedModel>(models: readonly T[]): GroupedModel<T>[] {
  const sorted = sortByTier(models);
  const current = sorted.filter((model) => model.tier !== "older");
  const older = sorted.filter((model) => model.tier === "older");
  const families = new Map<string, { name: string; members: T[] }>();
  for (const model of current) {
    const name = modelFamilyName(model.label ?? model.id);
    const key = name.toLowerCase();
    const family = families.get(key) ?? { name, members: [] };
    family.members.push(model);
    families.set(key, family);
  }
  const groups: { name: string; members: T[] }[] = [];
  const other: T[] = [];
  for (const family of families.values()) {
    if (family.members.length > 1) groups.push(family);
    else other.push(...family.members);
  }
  if (other.length) groups.push({ name: OTHER_GROUP, members: other });
  const named = groups.length + (older.length ? 1 : 0) > 1;
  return [
    ...groups.flatMap((group) => group.members.map((model) => ({ model, group: named ? group.name : "" }))),
    ...older.map((model) => ({ model, group: OLDER_GROUP })),
  ];
}

export function olderGroupLabel(model: PresentedModel): string {
  return model.tier === "older" ? OLDER_GROUP : "";
}

export interface ModelBadge {
  text: string;
  tone: "accent" | "plain";
}

export function modelBadges(model: PresentedModel): ModelBadge[] {
  const badges: ModelBadge[] = [];
  if (model.tier === "best") badges.push({ text: "Best", tone: "accent" });
  if (model.weights === "open") badges.push({ text: "Open weights", tone: "plain" });
  if (model.weights === "open-family") badges.push({ text: "Open family", tone: "plain" });
  return badges;
}

const CATEGORY_INTENTS: Readonly<Record<string, string>> = { Music: "music", "Lip sync": "lipsync", Motion: "motion" };

export function intentForCloudModel(kind: string, model: PresentedModel | undefined, category?: string): string {
  const fromCategory = category ? CATEGORY_INTENTS[category] : undefined;
  if (fromCategory) return fromCategory;
  if (kind === "image") return "image";
  return model?.t2v === false ? "animate" : "video";
}

export const UNCENSORED_BADGE = {
  text: "Uncensored",
  title: "Released by its makers to answer without refusing, and never swapped for another model. Your account's content policy still applies.",
} as const;

export const NO_FILTER_BADGE = {
  text: "No Filter",
  title: "Measured: this model answers without refusing. Your account's content policy still applies.",
} as const;

export function freedomBadge(model: PresentedModel | undefined): { text: string; title: string } | null {
  if (model?.unrestricted) return UNCENSORED_BADGE;
  if (model?.unfiltered === "full") return NO_FILTER_BADGE;
  return null;
}
