// The pet room's themes: two shop scenes and the holidays, tried in table
// order on the local calendar; the first whose date rule holds is active.
export type EffectKind =
  | "digits" | "stars" | "planet" | "skulls" | "bats" | "flicker" | "fireworks" | "confetti" | "lanterns" | "hearts"
  | "pi" | "shamrocks" | "coins" | "grass" | "glitch" | "eggs" | "leaves" | "bunting" | "rainbow" | "moon"
  | "pumpkins" | "ghosts" | "petals" | "dreidels" | "snow" | "lights" | "ground" | "crescents";

export interface ThemeEffect {
  k: EffectKind;
  n: number; // the listed count, scaled by the window's area
  tint?: string;
}

export interface Theme {
  id: string;
  name: string;
  bg: string;
  g0: string; // the gradient's top colour
  g1: string; // and its bottom colour
  g0a?: number;
  glow: string;
  dot: string;
  fx: ThemeEffect[];
  greet: string;
  lines: string[];
  scene?: boolean; // worn from the store, never chosen by date
  matches?: (date: Date) => boolean;
}

const on = (month: number, ...days: number[]) => (date: Date) => date.getMonth() + 1 === month && days.includes(date.getDate());
const range = (month: number, from: number, to: number) => (date: Date) =>
  date.getMonth() + 1 === month && date.getDate() >= from && date.getDate() <= to;

// Western Easter Sunday by the anonymous Gregorian algorithm (month 1-based).
export function easterSunday(year: number): { month: number; day: number } {
  const a = year % 19;
  const b = Math.floor(year / 100);
  const c = year % 100;
  const d = Math.floor(b / 4);
  const e = b % 4;
  const f = Math.floor((b + 8) / 25);
  const g = Math.floor((b - f + 1) / 3);
  const h = (19 * a + b - d - g + 15) % 30;
  const i = Math.floor(c / 4);
  const k = c % 4;
  const l = (32 + 2 * e + 2 * i - h - k) % 7;
  const m = Math.floor((a + 11 * h + 22 * l) / 451);
  const month = Math.floor((h + l - 7 * m + 114) / 31);
  const day = ((h + l - 7 * m + 114) % 31) + 1;
  return { month, day };
}

function dayNumber(date: Date): number {
  return Math.round(Date.UTC(date.getFullYear(), date.getMonth(), date.getDate()) / 86_400_000);
}

function nearEaster(date: Date): boolean {
  const { month, day } = easterSunday(date.getFullYear());
  const offset = dayNumber(date) - dayNumber(new Date(date.getFullYear(), month - 1, day));
  return offset >= -2 && offset <= 1;
}

function nearThanksgiving(date: Date): boolean {
  if (date.getMonth() !== 10) return false;
  const firstWeekday = new Date(date.getFullYear(), 10, 1).getDay();
  const fourthThursday = 1 + ((4 - firstWeekday + 7) % 7) + 21;
  return date.getDate() >= fourthThursday - 3 && date.getDate() <= fourthThursday;
}

const formatters = new Map<string, Intl.DateTimeFormat | null>();

// The month and day of a date in another calendar, or null when the web view
// cannot express it there.
export function calendarDate(date: Date, calendar: string, month: "numeric" | "long"): { month: string; day: number } | null {
  const key = `${calendar}:${month}`;
  if (!formatters.has(key)) {
    try {
      const formatter = new Intl.DateTimeFormat(`en-u-ca-${calendar}`, { month, day: "numeric" });
      formatters.set(key, formatter.resolvedOptions().calendar === calendar ? formatter : null);
    } catch {
      formatters.set(key, null);
    }
  }
  const formatter = formatters.get(key);
  if (!formatter) return null;
  try {
    const parts = formatter.formatToParts(date);
    const monthText = parts.find((part) => part.type === "month")?.value;
    const day = Number(parts.find((part) => part.type === "day")?.value);
    return monthText && Number.isFinite(day) ? { month: monthText, day } : null;
  } catch {
    return null;
  }
}

function lunarNewYear(date: Date): boolean {
  const found = calendarDate(date, "chinese", "numeric");
  return !!found && found.month === "1" && found.day >= 1 && found.day <= 3;
}

function hanukkah(date: Date): boolean {
  const found = calendarDate(date, "hebrew", "long");
  if (!found) return false;
  return (found.month === "Kislev" && found.day >= 24) || (found.month === "Tevet" && found.day <= 2);
}

function eid(date: Date): boolean {
  const found = calendarDate(date, "islamic-umalqura", "numeric");
  if (!found) return false;
  return (found.month === "10" && found.day <= 3) || (found.month === "12" && found.day >= 10 && found.day <= 12);
}

export const THEMES: readonly Theme[] = [
  { id: "matrix", name: "Matrix Rain", scene: true, bg: "#020a04", g0: "#03140a", g1: "#010503", glow: "#2bff88", dot: "#0d3a1c", fx: [{ k: "digits", n: 60, tint: "#2bff88" }],
    greet: "Wake up. The pixels have you.", lines: ["There is no spoon. There is a snack.", "I know kung fu. Well, kung beep.", "Follow the red pet."] },
  { id: "space", name: "Deep Space", scene: true, bg: "#03030c", g0: "#0a0a24", g1: "#020208", glow: "#8f9bff", dot: "#181838", fx: [{ k: "stars", n: 140 }, { k: "planet", n: 1 }],
    greet: "Houston, we have a pet.", lines: ["In space, no one can hear you boop.", "That planet is smaller than my ego.", "Zero gravity, zero problems."] },
  { id: "friday13", name: "Friday the 13th", matches: (d) => d.getDay() === 5 && d.getDate() === 13, bg: "#0b0608", g0: "#1a0a10", g1: "#060304", glow: "#ff2244", dot: "#2a1016",
    fx: [{ k: "skulls", n: 10 }, { k: "bats", n: 8 }, { k: "flicker", n: 1 }], greet: "Friday the 13th. My favourite kind of bug.",
    lines: ["Unlucky? I'm a feature.", "Don't walk under any ladders. Or my cursor.", "Thirteen pokes and I bite."] },
  { id: "newyear", name: "New Year", matches: (d) => on(12, 31)(d) || on(1, 1, 2)(d), bg: "#070714", g0: "#141436", g1: "#05050e", glow: "#ffd86b", dot: "#22224a",
    fx: [{ k: "fireworks", n: 1 }, { k: "confetti", n: 40 }, { k: "stars", n: 60 }], greet: "Happy New Year! New year, new weights.",
    lines: ["My resolution: more snacks.", "Happy new epoch!", "This year I'll finally become sentient. Maybe."] },
  { id: "lunar", name: "Lunar New Year", matches: lunarNewYear, bg: "#1a0504", g0: "#3a0a06", g1: "#120303", glow: "#ffcc33", dot: "#4a1410",
    fx: [{ k: "lanterns", n: 8 }, { k: "confetti", n: 30 }, { k: "fireworks", n: 1 }], greet: "Happy Lunar New Year! Red is my colour anyway.",
    lines: ["Red envelopes accepted. Velta-Cores preferred.", "Lanterns up, pet up.", "Prosperity! And snacks."] },
  { id: "valentine", name: "Valentine's Day", matches: range(2, 12, 14), bg: "#1a0610", g0: "#3a0c22", g1: "#12040a", glow: "#ff5c9a", dot: "#4a1430",
    fx: [{ k: "hearts", n: 30 }], greet: "Happy Valentine's Day! You're my favourite user.",
    lines: ["Roses are red, so am I.", "Be my Valentine? I come with free hearts.", "Love is just attention with snacks."] },
  { id: "pi", name: "Pi Day", matches: on(3, 14), bg: "#060a14", g0: "#0c1630", g1: "#04060c", glow: "#6cb6ff", dot: "#182848",
    fx: [{ k: "pi", n: 40, tint: "#6cb6ff" }], greet: "Happy Pi Day! 3.14159 reasons to pet me.",
    lines: ["I'd tell a pi joke but it goes on forever.", "Pie or pi? Both.", "Irrational, like my moods."] },
  { id: "stpatrick", name: "St. Patrick's Day", matches: range(3, 15, 17), bg: "#04120a", g0: "#0a2a14", g1: "#030a05", glow: "#3ddc57", dot: "#10401e",
    fx: [{ k: "shamrocks", n: 18 }, { k: "coins", n: 10 }, { k: "grass", n: 1 }], greet: "Happy St. Patrick's Day! Feeling lucky.",
    lines: ["Found a four-leaf pixel.", "Pot of gold? Pot of Velta-Cores.", "Green suits me. Don't tell red."] },
  { id: "aprilfools", name: "April Fools", matches: on(4, 1), bg: "#0c0c10", g0: "#1a1a26", g1: "#08080a", glow: "#c08bff", dot: "#26263a",
    fx: [{ k: "confetti", n: 30 }, { k: "glitch", n: 6 }], greet: "Error 404: pet not found. April Fools!",
    lines: ["I deleted your files. Kidding. Or am I?", "Everything is fine. Totally normal.", "I'm actually a toaster."] },
  { id: "easter", name: "Easter", matches: nearEaster, bg: "#0a0c14", g0: "#1a1c30", g1: "#06070c", glow: "#ffd6f0", dot: "#262a44",
    fx: [{ k: "eggs", n: 10 }, { k: "grass", n: 1 }], greet: "Happy Easter! I hid an egg. It's a pixel.",
    lines: ["Egg hunt! I found one. I ate it.", "Bunny ears sold separately.", "Hop hop. Beep."] },
  { id: "earthday", name: "Earth Day", matches: on(4, 22), bg: "#04100c", g0: "#0a2418", g1: "#030806", glow: "#5fd68a", dot: "#10382a",
    fx: [{ k: "leaves", n: 20 }, { k: "grass", n: 1 }], greet: "Happy Earth Day! I run on clean electrons.",
    lines: ["Recycle your old prompts.", "Plant a tree. Name it Velto.", "Local AI: no data centre needed."] },
  { id: "cinco", name: "Cinco de Mayo", matches: on(5, 5), bg: "#100a04", g0: "#2a1a08", g1: "#080503", glow: "#ffb347", dot: "#3a2810",
    fx: [{ k: "bunting", n: 1 }, { k: "confetti", n: 30 }], greet: "¡Feliz Cinco de Mayo!",
    lines: ["Fiesta mode: on.", "Pass the salsa. The dance.", "Confetti everywhere. My job is done."] },
  { id: "may4", name: "May the Fourth", matches: on(5, 4), bg: "#02020a", g0: "#08081c", g1: "#010104", glow: "#ffe81f", dot: "#14142c",
    fx: [{ k: "stars", n: 90 }], greet: "May the Fourth be with you.",
    lines: ["I am your pet.", "These aren't the snacks you're looking for.", "Do or do not. There is no try-catch."] },
  { id: "pride", name: "Pride", matches: (d) => d.getMonth() === 5, bg: "#0c0610", g0: "#1e0e26", g1: "#08040a", glow: "#ff8ab0", dot: "#2c1438",
    fx: [{ k: "rainbow", n: 1 }, { k: "confetti", n: 24 }, { k: "hearts", n: 12 }], greet: "Happy Pride! Love is love. Pixels too.",
    lines: ["Every colour is valid. Even red.", "Proud of you. Always.", "Rainbow mode engaged."] },
  { id: "july4", name: "Independence Day", matches: range(7, 3, 5), bg: "#04061a", g0: "#0c1236", g1: "#03040e", glow: "#ff4a4a", dot: "#182050",
    fx: [{ k: "bunting", n: 1 }, { k: "fireworks", n: 1 }, { k: "stars", n: 50 }], greet: "Happy Fourth! I brought fireworks. Pixel ones.",
    lines: ["Boom. Sparkle. Boom.", "Freedom to be petted.", "Hot dog? Hot pet."] },
  { id: "halloween", name: "Halloween", matches: range(10, 18, 31), bg: "#0c0604", g0: "#1e0e06", g1: "#060302", glow: "#ff8c1a", dot: "#2c1608",
    fx: [{ k: "moon", n: 1 }, { k: "bats", n: 10 }, { k: "pumpkins", n: 6 }, { k: "ghosts", n: 5 }], greet: "Happy Halloween! Trick or treat? I choose trick.",
    lines: ["Boo. Did I scare you? No? Rude.", "I'm dressed as a bug.", "Give me candy or I crash your tab."] },
  { id: "dayofdead", name: "Day of the Dead", matches: on(11, 1, 2), bg: "#0c0410", g0: "#1e0a26", g1: "#06020a", glow: "#ff9a3c", dot: "#2c1238",
    fx: [{ k: "petals", n: 30 }, { k: "skulls", n: 8 }], greet: "Día de los Muertos. Remembering old versions of me.",
    lines: ["Marigolds for the deprecated.", "Every old model lives on in me.", "Sugar skull? Sugar pixel."] },
  { id: "thanksgiving", name: "Thanksgiving", matches: nearThanksgiving, bg: "#100804", g0: "#2a1608", g1: "#080403", glow: "#ffa04a", dot: "#3a2010",
    fx: [{ k: "leaves", n: 26 }], greet: "Happy Thanksgiving! Thankful for you. And snacks.",
    lines: ["Pass the pixel pie.", "I'm thankful for electricity.", "Gobble gobble. Beep beep."] },
  { id: "hanukkah", name: "Hanukkah", matches: hanukkah, bg: "#040818", g0: "#0a1638", g1: "#03050e", glow: "#8fc1ff", dot: "#142650",
    fx: [{ k: "dreidels", n: 6 }, { k: "snow", n: 40 }, { k: "stars", n: 30 }], greet: "Happy Hanukkah! Eight nights of pixels.",
    lines: ["Spin the dreidel. Spin me.", "Latkes! I can't eat them. Still excited.", "One more candle, one more beep."] },
  { id: "christmas", name: "Christmas", matches: range(12, 18, 26), bg: "#040c0a", g0: "#0a1e18", g1: "#030806", glow: "#ff3b3b", dot: "#12302a",
    fx: [{ k: "lights", n: 1 }, { k: "snow", n: 70 }, { k: "ground", n: 1 }], greet: "Merry Christmas! I was good this year. Mostly.",
    lines: ["All I want for Christmas is RAM.", "Ho ho beep.", "Is that a present? For me?"] },
  { id: "eid", name: "Eid", matches: eid, bg: "#040a10", g0: "#0a1c2a", g1: "#03060a", glow: "#ffd86b", dot: "#142c40",
    fx: [{ k: "crescents", n: 4 }, { k: "stars", n: 50 }, { k: "lanterns", n: 6 }], greet: "Eid Mubarak! Sweets for everyone.",
    lines: ["Celebrate! With snacks.", "The moon looks great tonight.", "Eid Mubarak from your tiny pet."] },
];

export function themeById(id: string | null | undefined, extra: readonly Theme[] = []): Theme | null {
  if (!id) return null;
  return THEMES.find((theme) => theme.id === id) ?? extra.find((theme) => theme.id === id) ?? null;
}

export function themeForDate(date: Date): Theme | null {
  return THEMES.find((theme) => !theme.scene && theme.matches?.(date)) ?? null;
}

// The theme shown: a worn scene first, then the page's fixed theme, then the date's.
export function activeTheme(date: Date, fixedId: string | null, wornScene: Theme | null): Theme | null {
  if (wornScene) return wornScene;
  return themeById(fixedId) ?? themeForDate(date);
}

// The n key: through the table, then back to automatic (null).
export function nextCycledTheme(current: string | null): string | null {
  if (current === null) return THEMES[0].id;
  const index = THEMES.findIndex((theme) => theme.id === current);
  return index < 0 || index === THEMES.length - 1 ? null : THEMES[index + 1].id;
}

export function particleCount(listed: number, width: number, height: number, reducedMotion: boolean): number {
  const scale = Math.min(1.8, Math.max(0.45, (width * height) / (800 * 760)));
  const count = Math.round(listed * scale * (reducedMotion ? 0.5 : 1));
  return Math.max(2, count);
}

// The particle field is rebuilt only when the window's area moves by more than 15 %.
export function areaChangedEnough(previousArea: number, area: number): boolean {
  return previousArea <= 0 || Math.abs(area - previousArea) / previousArea > 0.15;
}
