// The maker-site addresses, the built-in pitch figures with the texts made
// from them, and the start-up refresh of a few figures from "/api/config".
import { HOSTED_DB_URL as HOSTS_DB_URL, SITE_BASE_URL as HOSTS_SITE_URL } from "../bridge/hosts";

export const SITE_BASE_URL: string = HOSTS_SITE_URL.replace(/\/+$/, "");
export const HOSTED_DB_URL: string = HOSTS_DB_URL;
export const HOSTED_DB_PUBLISHABLE_KEY: string = __VELTO_HOSTS__.maker.hostedDbPublishableKey;
export const SUBSCRIBER_CREDIT_FACTOR = 1.5;
export const SITE_CONFIG_TIMEOUT_MS = 4000;

export interface PitchFigures {
  chatModels: number;
  measuredChatModels: number;
  unfilteredChatModels: number;
  heldBackChatModels: number;
  refusedAnswers: number;
  scoredAnswers: number;
  flashModels: number;
  flashDailyTokens: number;
  imageModels: number;
  videoModels: number;
  openImageModels: number;
  openVideoModels: number;
  hostedMonthlyEUR: number;
  hostedCredits: number;
}

export const BUILT_IN_PITCH_FIGURES: Readonly<PitchFigures> = Object.freeze({
  chatModels: 47,
  measuredChatModels: 46,
  unfilteredChatModels: 19,
  heldBackChatModels: 24,
  refusedAnswers: 9,
  scoredAnswers: 188,
  flashModels: 12,
  flashDailyTokens: 500000,
  imageModels: 10,
  videoModels: 15,
  openImageModels: 7,
  openVideoModels: 14,
  hostedMonthlyEUR: 19,
  hostedCredits: 900000,
});

// One mutable record shared by every view.
export const PITCH_FIGURES: PitchFigures = { ...BUILT_IN_PITCH_FIGURES };

const grouped = (n: number) => n.toLocaleString("en-US");

export function pitchLines(figures: PitchFigures = PITCH_FIGURES): string[] {
  const f = figures;
  return [
    `${grouped(f.unfilteredChatModels)} of the ${grouped(f.measuredChatModels)} chat models we measured answer without refusing. Measured, not guessed, and marked in the picker.`,
    `${grouped(f.flashModels)} of the ${grouped(f.chatModels)} models in the catalogue cost no Velta-Cores at all in chat, up to ${grouped(f.flashDailyTokens)} tokens a day on a paid plan.`,
    `${grouped(f.chatModels)} chat, ${grouped(f.imageModels)} image and ${grouped(f.videoModels)} video models on our GPUs, including the ones your own machine cannot run.`,
  ];
}

export function pitchChips(figures: PitchFigures = PITCH_FIGURES): string[] {
  const f = figures;
  return [
    `${grouped(f.unfilteredChatModels)} No Filter chat models`,
    `${grouped(f.openVideoModels)} uncensored video models`,
    `${grouped(f.openImageModels)} uncensored image models`,
  ];
}

// Composed once from the built-in figures; later refreshes do not change them.
export const SUBSCRIBER_LINE = `Subscribers get about ${SUBSCRIBER_CREDIT_FACTOR.toFixed(1)}x more Velta-Cores per euro and ${grouped(
  BUILT_IN_PITCH_FIGURES.flashDailyTokens,
)} free Flash tokens a day.`;
export const REFUSAL_LINE = `We measured refusals in ${Math.round(
  (BUILT_IN_PITCH_FIGURES.refusedAnswers / BUILT_IN_PITCH_FIGURES.scoredAnswers) * 100,
)}% of answers.`;

export function siteIsReal(base: string): boolean {
  return (base.startsWith("http://") || base.startsWith("https://")) && !base.includes(".example");
}

const isNumber = (value: unknown): value is number => typeof value === "number" && Number.isFinite(value);

// Never fails: an unreachable, slow, failing or malformed site leaves the
// built-in figures in place.
export async function loadSiteConfig(base: string = SITE_BASE_URL, timeoutMs = SITE_CONFIG_TIMEOUT_MS): Promise<void> {
  if (!siteIsReal(base)) return;
  const controller = new AbortController();
  const timer = setTimeout(() => controller.abort(), timeoutMs);
  try {
    const response = await fetch(`${base}/api/config`, { signal: controller.signal });
    clearTimeout(timer);
    if (!response.ok) return;
    const body: unknown = await response.json();
    if (!body || typeof body !== "object") return;
    const pitch = (body as { pitch?: unknown }).pitch;
    if (!pitch || typeof pitch !== "object") return;
    const p = pitch as Record<string, unknown>;
    if (isNumber(p.hostedMonthlyUSD)) PITCH_FIGURES.hostedMonthlyEUR = p.hostedMonthlyUSD;
    if (isNumber(p.hostedCredits)) PITCH_FIGURES.hostedCredits = p.hostedCredits;
    if (isNumber(p.flashDailyTokens)) PITCH_FIGURES.flashDailyTokens = p.flashDailyTokens;
  } catch {
    // the built-in figures stay
  } finally {
    clearTimeout(timer);
  }
}
