// The short hint that a local run does not fit this machine, with the offer
// of the cloud instead.
import { useSettingsStore } from "../../stores/settings_store";

export type CloudTask = "chat" | "image" | "edit" | "video" | "animate" | "extend" | "lipsync" | "motion" | "music";
export type CloudFitReason = "too-big" | "partly" | "mac-memory" | "mac-long";

export const CLOUD_TASKS: ReadonlySet<string> = new Set(["image", "edit", "video", "animate", "extend", "lipsync", "motion", "music"]);
export const VIDEO_LIKE_TASKS: ReadonlySet<string> = new Set(["video", "animate", "extend", "lipsync", "motion"]);

const TASK_NOUNS: Readonly<Record<string, string>> = {
  chat: "Large chat models",
  image: "Images",
  edit: "Images",
  video: "Videos",
  animate: "Videos",
  extend: "Videos",
  lipsync: "Talking videos",
  motion: "Motion videos",
  music: "Songs",
};

export function taskNoun(task: string): string {
  return TASK_NOUNS[task] ?? "Images";
}

export function cloudTeasersOn(settings = useSettingsStore.getState().settings): boolean {
  return settings.appMode !== "cloud" && settings.cloudTeasersEnabled !== false;
}

export interface FitFacts {
  intent: string;
  macHost?: boolean;
  macMemoryShort?: boolean;
  macLongRun?: boolean;
  fit?: "ok" | "tight" | "big" | (string & {});
}

export function cloudFitReason({ intent, macHost, macMemoryShort, macLongRun, fit }: FitFacts): CloudFitReason | null {
  if (!CLOUD_TASKS.has(intent)) return null;
  const videoLike = VIDEO_LIKE_TASKS.has(intent);
  if (macHost) {
    if (!videoLike) return null;
    if (macMemoryShort) return "mac-memory";
    return macLongRun ? "mac-long" : null;
  }
  if (fit === "big") return "too-big";
  if (fit === "tight" && videoLike) return "partly";
  return null;
}

export function cloudFitText(reason: CloudFitReason, intent: string): string {
  const noun = taskNoun(intent);
  switch (reason) {
    case "too-big":
      return `Too big for this graphics card. ${noun} run on Velto Cloud.`;
    case "partly":
      return `This model only partly fits this graphics card, so a run can take long. ${noun} also run on Velto Cloud.`;
    case "mac-memory":
      return `Too big for this Mac's memory. ${noun} run on Velto Cloud.`;
    case "mac-long":
      return `This run takes long on this Mac. ${noun} also run on Velto Cloud.`;
  }
}

/** "About <n> credits per run." with the price rounded up; "" without a price. */
export function cloudCreditHint(credits: number | null | undefined): string {
  if (typeof credits !== "number" || !Number.isFinite(credits) || credits <= 0) return "";
  return `About ${Math.ceil(credits).toLocaleString("en-US")} credits per run.`;
}
