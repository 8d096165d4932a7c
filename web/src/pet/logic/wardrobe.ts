// The pet's wardrobe: six slots of pixel accessories, the cloud catalogue's
// entries layered over the built-in items, and the stored "velto_store".
export type Slot = "head" | "face" | "body" | "trail" | "pet" | "scene";

export const SLOTS: readonly { id: Slot; tab: string }[] = [
  { id: "head", tab: "HEAD" },
  { id: "face", tab: "FACE" },
  { id: "body", tab: "BODY" },
  { id: "trail", tab: "TRAILS" },
  { id: "pet", tab: "PETS" },
  { id: "scene", tab: "SCENES" },
];

export interface ItemArt {
  rows?: string[];
  palette?: Record<string, string>;
  lines?: string[];
  placement?: "eyes" | "mouth" | "cheek";
  motion?: string;
  colors?: string[];
  cycle?: boolean;
  shape?: string;
  base?: string;
  g0?: string;
  g0a?: number;
  glow?: string;
  dot?: string;
  fx?: { k: string; n: number; tint?: string }[];
  greet?: string;
}

export interface Item {
  id: string;
  slot: Slot;
  name: string;
  fx: string; // the effect text on the card
  capBonus: number;
  rows: string[]; // palette letters, "." transparent
  lines: string[];
  behaves: string; // the built-in item whose behaviour and drawing it has
  art?: ItemArt;
}

// Accessory palette: letters to colours.
export const PALETTE: Record<string, string> = {
  k: "#111111", w: "#f4f4f4", s: "#b8bcc6", r: "#ff3b30", R: "#a0141c", y: "#ffd23f", o: "#ff9a1a", g: "#3ddc57", G: "#1c7a30",
  b: "#3d7bff", B: "#1c2f80", p: "#c08bff", P: "#6b2fa0", m: "#ff8ab0", c: "#4af0e0", n: "#7a4a22", e: "#2a2a32",
};

const item = (id: string, slot: Slot, name: string, fx: string, capBonus: number, rows: string[], lines: string[]): Item =>
  ({ id, slot, name, fx, capBonus, rows, lines, behaves: id });

export const BUILT_IN_ITEMS: readonly Item[] = [
  item("party", "head", "Party Hat", "Confetti bursts every time he nails a trick.", 15, ["...y...", "..ryr..", "..yry..", ".ryryr.", "yryryry"], ["Party time!", "Every day is a party in this tab."]),
  item("holiday", "head", "Holiday Hat", "Swaps with the season. Santa hat at Christmas boosts your cap the most.", 25, ["....ww.", "...rr..", "..rrr..", ".rrrrr.", "wwwwwww"], ["Seasonal me.", "Dressed for the occasion."]),
  item("prop", "head", "Propeller Cap", "Blades spin with his speed. He hovers higher and floats lighter.", 20, ["rrr.bbb", "...k...", "..ryb..", ".rrybb.", "rryybbb"], ["Wheee! Lift-off!", "Propeller at full speed."]),
  item("wizard", "head", "Wizard Hat", "Casts random sparkle spells and says wizard things.", 30, ["....P..", "...PP..", "..PyP..", "..PPP..", ".PPPyP.", "PPPPPPP"], ["You shall not crash!", "A wizard is never late. He loads precisely when he means to."]),
  item("halo", "head", "Halo", "Floating glow. Keeps his temper sweet, drops stars.", 40, [".yyyyy.", "y.....y", ".yyyyy."], ["I'm an angel. Officially.", "Halo, is it me you're looking for?"]),
  item("horns", "head", "Devil Horns", "Short fuse. More evil moods, embers when angry.", 40, ["r.....r", "rr...rr", ".r...r."], ["Who, me? Evil? Yes.", "Devilishly handsome."]),
  item("crown", "head", "Crown", "Smug by default. Royal one-liners.", 60, ["y.y.y.y", "yyyyyyy", "yrybyry", "yyyyyyy"], ["All hail Velto, ruler of this tab.", "Kneel. Or at least scroll respectfully.", "Royal decree: more snacks."]),
  item("shades", "face", "Sunglasses", "Shades pop up when startled and slam down after tricks.", 10, ["kkkkkkkkkkk", "kkkk.k.kkkk", ".kk.....kk."], ["Too cool.", "Deal with it."]),
  item("stache", "face", "Mustache", "Distinguished. Mostly silent. Extremely smooth.", 10, [".nn...nn.", "nnnn.nnnn", "n..nnn..n"], ["Indeed.", "Quite."]),
  item("patch", "face", "Pirate Patch", "One eye closed. Pirate talk and treasure jokes.", 10, ["k........", ".k....kkk", "..kkkkkkk", "......kkk"], ["Arr!", "Yo ho ho and a bottle of RAM."]),
  item("monocle", "face", "Monocle", "Smug and scheming moods happen far more.", 15, [".yyy.", "y...y", "y...y", ".yyy.", "...y."], ["How delightfully primitive.", "Quite so, quite so."]),
  item("hearts", "face", "Heart Glasses", "Everything is adorable. Love and shy moods, floating hearts.", 20, [".m.m...m.m.", "mmmmmkmmmmm", ".mmm...mmm.", "..m.....m.."], ["Everything is adorable.", "I love you. And that. And that too."]),
  item("cape", "body", "Hero Cape", "Flutters behind him as he flies.", 30, ["rrrrrrr", "rrrrrrr", "RrrrrrR", "RRrrrRR", ".RR.RR."], ["To the rescue!", "Not all heroes wear capes. I do."]),
  item("bat", "body", "Bat Wings", "Flaps as he moves. Jumps go a lot higher.", 45, ["e.....e", "ee...ee", "eee.eee", "e.e.e.e"], ["Fly, my pretties.", "Night mode: on."]),
  item("angel", "body", "Angel Wings", "Flaps as he moves. Jumps go a lot higher.", 45, ["w.....w", "ww...ww", "www.www", "wsw.wsw"], ["Heavenly.", "Angel mode."]),
  item("sparkle", "trail", "Sparkle Trail", "Twinkling stars instead of red pixels.", 10, ["..y..", ".yyy.", "yywyy", ".yyy.", "..y.."], ["Sparkle sparkle."]),
  item("hearttrail", "trail", "Heart Trail", "Leaves tiny hearts wherever he drifts.", 10, [".m.m.", "mmmmm", ".mmm.", "..m.."], ["Love everywhere I go."]),
  item("rainbow", "trail", "Rainbow Trail", "A cycling rainbow streak.", 15, ["rrrrr", "ooooo", "yyyyy", "ggggg", "bbbbb", "ppppp"], ["Taste the rainbow."]),
  item("fire", "trail", "Fire Trail", "Flames that rise and burn out.", 20, ["..r..", ".ror.", "royor", "oyyyo"], ["Hot stuff coming through."]),
  item("glitchtrail", "trail", "Glitch Trail", "Cyan and magenta data scraps.", 15, ["cc.m.", ".mcc.", "c..mm", ".cm.c"], ["G-g-glitch."]),
  item("bugpet", "pet", "Bug Buddy", "A tiny bug scuttles around. His eyes chase it and he gets derpy.", 15, ["k...k", ".kgk.", "kgggk", ".kgk.", "k...k"], ["I have a bug. A pet one.", "Not a bug. A feature with legs."]),
  item("drone", "pet", "Mini Drone", "Orbits him with a blinking light. Scans for snacks.", 25, ["ss.ss", ".sks.", "kkrkk", ".sks.", "ss.ss"], ["Drone online. Scanning for snacks.", "My drone says you're nice."]),
  item("matrix", "scene", "Matrix Rain", "Falling green code behind him.", 20, ["g.G.g", "G.g.G", "g.G.g", ".g.G."], ["There is no spoon."]),
  item("space", "scene", "Deep Space", "Starfield with a ringed planet.", 20, ["..w..", ".....", "w.ppw", ".pppp", "..pp."], ["One small step for pet."]),
];

export const DEFAULT_ART_LINES = ["Fresh pixels. Fresh me.", "New look, who dis?", "Does this suit my pixels?"];
export const DEFAULT_SCENE_LINES = ["New scene, who dis?"];
export const BASE_CAP = 30;

// The Holiday Hat's picture and bonus follow the theme.
const HOLIDAY_BONUS: Record<string, number> = { christmas: 100, halloween: 90, easter: 75, stpatrick: 60 };

export function holidayHatBonus(themeId: string | null, outOfSeason = 25): number {
  return (themeId ? HOLIDAY_BONUS[themeId] : undefined) ?? outOfSeason;
}

export interface CatalogueEntry {
  id?: unknown;
  slot?: unknown;
  name?: unknown;
  fx?: unknown;
  capBonus?: unknown;
  base?: unknown;
  art?: unknown;
}

const isSlot = (value: unknown): value is Slot => SLOTS.some((slot) => slot.id === value);

// Layers the catalogue over the built-in items: a known id renames and
// re-describes its item; a new id copies a built-in `base` or brings its own
// `art`; anything else is ignored.
export function mergeCatalogue(entries: unknown): Item[] {
  const items = BUILT_IN_ITEMS.map((entry) => ({ ...entry }));
  if (!Array.isArray(entries)) return items;
  for (const raw of entries as CatalogueEntry[]) {
    if (!raw || typeof raw !== "object" || typeof raw.id !== "string" || !raw.id) continue;
    const text = (value: unknown, fallback: string) => (typeof value === "string" && value ? value : fallback);
    const bonus = (fallback: number) => (Number.isInteger(raw.capBonus) ? (raw.capBonus as number) : fallback);
    const known = items.find((entry) => entry.id === raw.id);
    if (known) {
      known.name = text(raw.name, known.name);
      known.fx = text(raw.fx, known.fx);
      known.capBonus = bonus(known.capBonus);
      continue;
    }
    const base = typeof raw.base === "string" ? BUILT_IN_ITEMS.find((entry) => entry.id === raw.base) : undefined;
    const art = raw.art && typeof raw.art === "object" && Array.isArray((raw.art as ItemArt).rows) ? (raw.art as ItemArt) : undefined;
    const slot = isSlot(raw.slot) ? raw.slot : base?.slot;
    if ((!base && !art) || !slot) continue;
    const artLines = art?.lines?.filter((line) => typeof line === "string" && line) ?? [];
    const lines = artLines.length ? artLines : art ? (slot === "scene" ? DEFAULT_SCENE_LINES : DEFAULT_ART_LINES) : base!.lines;
    items.push({
      id: raw.id,
      slot,
      name: text(raw.name, base?.name ?? raw.id),
      fx: text(raw.fx, base?.fx ?? ""),
      capBonus: bonus(base?.capBonus ?? 0),
      rows: art?.rows ?? base!.rows,
      lines,
      behaves: base?.id ?? raw.id,
      art,
    });
  }
  return items;
}

export function itemCapBonus(entry: Item, themeId: string | null): number {
  return entry.behaves === "holiday" && entry.id === "holiday" ? holidayHatBonus(themeId, entry.capBonus) : entry.capBonus;
}

export function dailyCap(items: readonly Item[], worn: Partial<Record<Slot, string>>, themeId: string | null): number {
  let cap = BASE_CAP;
  for (const id of Object.values(worn)) {
    const found = items.find((entry) => entry.id === id);
    if (found) cap += itemCapBonus(found, themeId);
  }
  return cap;
}

// The worn item that behaves as the given built-in one, if any.
export function wears(items: readonly Item[], worn: Partial<Record<Slot, string>>, behaviour: string): boolean {
  return Object.values(worn).some((id) => items.find((entry) => entry.id === id)?.behaves === behaviour);
}

export interface StoreState {
  cores: number;
  eq: Partial<Record<Slot, string>>;
  seen: boolean;
  cd: { day: string; n: number };
}

export const STORE_KEY = "velto_store";

export function emptyStore(): StoreState {
  return { cores: 0, eq: {}, seen: false, cd: { day: "", n: 0 } };
}

// "velto_store" as stored; broken JSON starts fresh, and an older record
// without `cores` takes its balance from `bytes`, at most 300.
export function parseStore(text: string | null): StoreState {
  const fresh = emptyStore();
  if (!text) return fresh;
  let raw: Record<string, unknown>;
  try {
    raw = JSON.parse(text);
  } catch {
    return fresh;
  }
  if (!raw || typeof raw !== "object" || Array.isArray(raw)) return fresh;
  const number = (value: unknown) => (typeof value === "number" && Number.isFinite(value) ? value : null);
  const cores = number(raw.cores) ?? Math.min(300, Math.max(0, number(raw.bytes) ?? 0));
  const eq: Partial<Record<Slot, string>> = {};
  if (raw.eq && typeof raw.eq === "object") {
    for (const [slot, id] of Object.entries(raw.eq as Record<string, unknown>)) if (isSlot(slot) && typeof id === "string") eq[slot] = id;
  }
  const cd = raw.cd && typeof raw.cd === "object" ? (raw.cd as Record<string, unknown>) : {};
  return { cores, eq, seen: raw.seen === true, cd: { day: typeof cd.day === "string" ? cd.day : "", n: number(cd.n) ?? 0 } };
}

// Tapping a card puts the item on, replacing its slot's item, or takes it off.
export function toggleWorn(worn: Partial<Record<Slot, string>>, entry: Item): Partial<Record<Slot, string>> {
  const next = { ...worn };
  if (next[entry.slot] === entry.id) delete next[entry.slot];
  else next[entry.slot] = entry.id;
  return next;
}
