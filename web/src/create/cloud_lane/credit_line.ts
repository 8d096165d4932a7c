// The credit line under the composer: what the account has left, how many
// runs of the current kind that buys, and the short texts when it is not
// enough. The quota record is the cloud's ({remaining, limits}; the video
// budget and included trainings when the plan has them).
export type RunUnit = "image" | "clip" | "track" | "training";

export interface CreditLine {
  text: string;
  /** True when the run cannot be paid. */
  short: boolean;
  tooltip: string;
}

type Record_ = Record<string, unknown>;
const isRecord = (value: unknown): value is Record_ => !!value && typeof value === "object" && !Array.isArray(value);
const num = (value: unknown): number | undefined => (typeof value === "number" && Number.isFinite(value) ? value : undefined);
const grouped = (n: number) => n.toLocaleString("en-US");

export function runUnit(kind: string, op: string): RunUnit {
  if (op === "lora-train") return "training";
  if (kind === "video") return "clip";
  if (kind === "audio") return "track";
  return "image";
}

const plural = (unit: RunUnit, n: number) => (n === 1 ? unit : unit + "s");

export function creditLine(quota: unknown, cost: number | undefined, unit: RunUnit): CreditLine | null {
  if (!isRecord(quota)) return null;
  const remaining = isRecord(quota.remaining) ? quota.remaining : {};
  const limits = isRecord(quota.limits) ? quota.limits : {};
  const credits = num(remaining.credits);
  if (credits === undefined) return null;
  const limit = num(limits.credits);
  const videoLeft = num(remaining.video_budget);
  const videoLimit = num(limits.video_budget);
  const trainingsLeft = num(remaining.trainings);

  let tooltip = grouped(credits) + " of " + grouped(limit ?? credits) + " credits left this billing period.";
  if (cost !== undefined) tooltip += " This " + unit + " uses " + grouped(cost) + " credits.";
  if (unit === "clip" && videoLeft !== undefined) {
    tooltip += " Monthly video budget: " + grouped(videoLeft) + (videoLimit !== undefined ? " of " + grouped(videoLimit) : "") + " credits left.";
  }
  if (unit === "training" && trainingsLeft !== undefined) tooltip += " Included trainings left: " + trainingsLeft + ".";

  const line = (text: string, short: boolean): CreditLine => ({ text, short, tooltip });
  if (unit === "training" && trainingsLeft !== undefined && trainingsLeft > 0) {
    return line(grouped(credits) + " credits · ≈" + trainingsLeft + " " + plural(unit, trainingsLeft), false);
  }
  if (credits <= 0) return line("Out of credits, top up", true);
  if (unit === "training" && trainingsLeft === 0 && cost !== undefined && credits < cost) return line("No included trainings left, top up", true);
  if (unit === "clip" && videoLeft !== undefined && cost !== undefined && videoLeft < cost) return line("Video budget used up, top up", true);
  if (cost === undefined || cost <= 0) return line(grouped(credits) + " credits", false);
  if (credits < cost) return line("Needs " + grouped(cost) + " credits (" + grouped(credits) + " left)", true);
  const runs = Math.floor(credits / cost);
  return line(grouped(credits) + " credits · ≈" + runs + " " + plural(unit, runs), false);
}
