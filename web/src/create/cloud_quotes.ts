// The Create view's cloud price functions: the studio quote with its two
// special answers, the run-time estimates, and the quota refresh.
import {
  CLOUD_UNREACHABLE_TEXT,
  CloudJobError,
  QuoteChangedError,
  cloudFetch,
  getQuota,
  originHeaders,
  cloudErrorOf,
  cloudErrorText,
  readCloudBody,
  readCloudJson,
  type StudioQuote,
} from "../cloud";
import { useCloudAccountStore } from "../stores/cloud_account_store";

export const PRICE_CHANGED_TEXT = "The price has changed. Review the new quote before starting.";
export const INVALID_PRICE_TEXT = "Invalid price response";
export const QUOTE_UNAVAILABLE_TEXT = "Prices cannot be checked right now. Try again in a moment.";

/** A 409 from the quote: the cloud's new price (and run seconds, when it sent them). */
export class StudioQuoteChangedError extends QuoteChangedError {
  readonly seconds?: number;
  constructor(message: string, credits: number, seconds?: number) {
    super(message, credits);
    this.name = "StudioQuoteChangedError";
    if (seconds !== undefined) this.seconds = seconds;
  }
}

export class QuoteUnavailableError extends CloudJobError {
  constructor(cause?: unknown) {
    super(QUOTE_UNAVAILABLE_TEXT, { status: 404, cause });
    this.name = "QuoteUnavailableError";
  }
}

const isRecord = (value: unknown): value is Record<string, unknown> => !!value && typeof value === "object" && !Array.isArray(value);
const finite = (value: unknown): number | undefined => (typeof value === "number" && Number.isFinite(value) ? value : undefined);

/**
 * The cloud's price for a studio run. It sends what `studioQuote` sends, but
 * reads the answer itself: a 409 carries the new price in its body.
 */
export async function fetchStudioQuote(
  model: string,
  prompt: string,
  params: Record<string, unknown>,
  quoteImages?: unknown[] | null,
  signal?: AbortSignal,
  /** Who asks, for the cloud's records (the chat's Create tools say "create-chat"). */
  origin?: string | null,
): Promise<StudioQuote> {
  let response: Response;
  try {
    response = await cloudFetch("/api/jobs/studio-quote", {
      method: "POST",
      headers: { "content-type": "application/json", ...originHeaders(origin) },
      body: JSON.stringify(quoteImages ? { model, prompt, params, quote_images: quoteImages } : { model, prompt, params }),
      signal,
    });
  } catch (error) {
    if (error instanceof CloudJobError && error.message === CLOUD_UNREACHABLE_TEXT) throw new QuoteUnavailableError(error);
    throw error;
  }
  const body = await readCloudBody(response);
  const value = isRecord(body.value) ? body.value : {};
  if (response.status === 404) throw new QuoteUnavailableError();
  if (response.status === 409 && finite(value.credits) !== undefined) {
    throw new StudioQuoteChangedError(cloudErrorText(value) ?? PRICE_CHANGED_TEXT, value.credits as number, finite(value.seconds));
  }
  if (!response.ok) throw cloudErrorOf(response, body.value, "Could not calculate price");
  const credits = value.credits;
  if (typeof credits !== "number" || !Number.isInteger(credits) || credits < 1) {
    throw new CloudJobError(INVALID_PRICE_TEXT, { status: response.status });
  }
  const seconds = finite(value.seconds);
  return seconds === undefined ? { credits } : { credits, seconds };
}

export type RuntimeEstimates = Record<string, { seconds: number }>;

/** Typical run seconds per model; an empty map on any failure. */
export async function fetchRuntimeEstimates(): Promise<RuntimeEstimates> {
  try {
    const body = await readCloudJson<{ runtimes?: unknown }>(await cloudFetch("/api/jobs/runtime"));
    const runtimes = body.runtimes;
    if (!runtimes || typeof runtimes !== "object") return {};
    const estimates: RuntimeEstimates = {};
    for (const [model, value] of Object.entries(runtimes as Record<string, unknown>)) {
      const seconds = (value as { seconds?: unknown } | null)?.seconds;
      if (typeof seconds === "number" && Number.isFinite(seconds) && seconds > 0) estimates[model] = { seconds };
    }
    return estimates;
  } catch {
    return {};
  }
}

/** Re-reads the account's quota into the account store; a failure keeps the last one. */
export async function refreshQuota(read: typeof getQuota = getQuota): Promise<void> {
  try {
    useCloudAccountStore.getState().setQuota(await read());
  } catch {
    // The quota shown stays as it was; the next refresh tries again.
  }
}
