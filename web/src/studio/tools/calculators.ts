// The Clone shelf's local calculators: nothing leaves the device. Empty or
// non-numeric inputs count as their default or 0, and no result is ever NaN
// or Infinity.

/** A number from a field: the default when empty or not a number. */
export function num(value: unknown, fallback = 0): number {
  if (value === "" || value === null || value === undefined) return fallback;
  const n = typeof value === "number" ? value : Number(String(value).replace(/,/g, "").trim());
  return Number.isFinite(n) ? n : fallback;
}

const round2 = (n: number) => Math.round(n * 100) / 100;

export const GRADE_POINTS: Record<string, number> = {
  "A+": 4,
  A: 4,
  "A-": 3.7,
  "B+": 3.3,
  B: 3,
  "B-": 2.7,
  "C+": 2.3,
  C: 2,
  "C-": 1.7,
  "D+": 1.3,
  D: 1,
  F: 0,
};

export interface GpaRow {
  name: string;
  credits: unknown;
  grade: string;
}

export const GPA_START_ROWS: GpaRow[] = [
  { name: "", credits: 3, grade: "A" },
  { name: "", credits: 3, grade: "B+" },
];

export function gpaText(rows: GpaRow[]): string {
  let points = 0;
  let credits = 0;
  for (const row of rows) {
    const c = Math.min(12, Math.max(0, num(row.credits)));
    if (c <= 0 || !(row.grade in GRADE_POINTS)) continue;
    points += GRADE_POINTS[row.grade] * c;
    credits += c;
  }
  if (credits <= 0) return "Add credits to see your GPA.";
  return `GPA: ${(points / credits).toFixed(2)}  (${round2(credits)} credits)`;
}

export interface RunwayMonth {
  month: number;
  revenue: number;
  cash: number;
}

export function runway(input: { cash?: unknown; costs?: unknown; revenue?: unknown; growth?: unknown }) {
  let cash = num(input.cash, 50000);
  const costs = num(input.costs, 8000);
  let revenue = num(input.revenue, 1500);
  const growth = num(input.growth, 8);
  const profitToday = revenue - costs;
  const months: RunwayMonth[] = [];
  let runsOut: number | null = null;
  for (let month = 1; month <= 60; month += 1) {
    cash += revenue - costs;
    months.push({ month, revenue: round2(revenue), cash: round2(cash) });
    revenue *= 1 + growth / 100;
    if (!Number.isFinite(revenue)) revenue = Number.MAX_SAFE_INTEGER;
    if (cash < 0) {
      runsOut = month;
      break;
    }
  }
  return {
    text: runsOut === null ? "Your cash lasts more than 5 years at these numbers." : `Your cash runs out in about ${runsOut} months.`,
    profitToday: round2(profitToday),
    table: months.slice(0, 12),
    monthsComputed: months.length,
  };
}

export function breakEven(input: { fixed?: unknown; price?: unknown; unitCost?: unknown }) {
  const fixed = num(input.fixed, 3000);
  const price = num(input.price, 25);
  const unitCost = num(input.unitCost, 9);
  const margin = price - unitCost;
  if (margin <= 0) return { text: "Each sale loses money.", units: null, revenue: null, marginPercent: null };
  const units = Math.ceil(fixed / margin);
  const marginPercent = price > 0 ? round2((margin / price) * 100) : 0;
  return { text: `${units} units a month`, units, revenue: round2(units * price), marginPercent };
}

export function loan(input: { amount?: unknown; rate?: unknown; years?: unknown }) {
  const amount = num(input.amount, 250000);
  const rate = num(input.rate, 6.5);
  const n = Math.round(num(input.years, 30) * 12);
  if (n <= 0) return null;
  const r = rate / 12 / 100;
  const payment = r === 0 ? amount / n : (amount * r) / (1 - (1 + r) ** -n);
  if (!Number.isFinite(payment)) return null;
  const total = payment * n;
  const interest = total - amount;
  return {
    payment: round2(payment),
    total: round2(total),
    interest: round2(interest),
    interestPercent: amount ? round2((interest / amount) * 100) : 0,
  };
}

export function compound(input: { start?: unknown; deposit?: unknown; rate?: unknown; years?: unknown }) {
  let balance = num(input.start, 1000);
  const deposit = num(input.deposit, 200);
  const r = num(input.rate, 6) / 12 / 100;
  const months = Math.max(0, Math.round(num(input.years, 20) * 12));
  const putIn = balance + deposit * months;
  for (let m = 0; m < months; m += 1) balance = balance * (1 + r) + deposit;
  if (!Number.isFinite(balance)) balance = 0;
  return { balance: round2(balance), putIn: round2(putIn), growth: round2(balance - putIn) };
}

export const UNITS: Record<string, Record<string, number>> = {
  Length: { m: 1, km: 1000, cm: 0.01, mm: 0.001, mi: 1609.344, yd: 0.9144, ft: 0.3048, in: 0.0254 },
  Weight: { kg: 1, g: 0.001, mg: 1e-6, t: 1000, lb: 0.45359237, oz: 0.028349523125 },
  Volume: { l: 1, ml: 0.001, "m³": 1000, gal: 3.785411784, qt: 0.946352946, pt: 0.473176473, cup: 0.2365882365, "fl oz": 0.0295735295625 },
  Speed: { "m/s": 1, "km/h": 1 / 3.6, mph: 0.44704, kn: 1852 / 3600 },
  Area: { "m²": 1, "km²": 1e6, "cm²": 1e-4, ha: 1e4, acre: 4046.8564224, "ft²": 0.09290304, "in²": 0.00064516 },
  Data: { B: 1, KB: 1e3, MB: 1e6, GB: 1e9, TB: 1e12, KiB: 1024, MiB: 1024 ** 2, GiB: 1024 ** 3 },
};
export const TEMPERATURES = ["°C", "°F", "K"];

function toCelsius(value: number, unit: string): number {
  if (unit === "°F") return ((value - 32) * 5) / 9;
  if (unit === "K") return value - 273.15;
  return value;
}

function fromCelsius(value: number, unit: string): number {
  if (unit === "°F") return (value * 9) / 5 + 32;
  if (unit === "K") return value + 273.15;
  return value;
}

/** Up to six decimals, trailing zeros removed. */
export function sixDecimals(n: number): string {
  if (!Number.isFinite(n)) return "0";
  const text = n.toFixed(6).replace(/\.?0+$/, "");
  return text === "-0" ? "0" : text;
}

export function convert(kind: string, amount: unknown, from: string, to: string): string {
  const value = num(amount);
  if (kind === "Temperature") return sixDecimals(fromCelsius(toCelsius(value, from), to));
  const table = UNITS[kind];
  if (!table || !(from in table) || !(to in table)) return "0";
  return sixDecimals((value * table[from]) / table[to]);
}

export function tipSplit(input: { bill?: unknown; tip?: unknown; people?: unknown }) {
  const bill = num(input.bill, 86.4);
  const tipPercent = num(input.tip, 18);
  const people = Math.max(1, Math.floor(num(input.people, 4)));
  const tip = (bill * tipPercent) / 100;
  const total = bill + tip;
  return { tip: round2(tip), total: round2(total), perPerson: round2(total / people), people };
}
