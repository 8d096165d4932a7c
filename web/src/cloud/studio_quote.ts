// The Create view's cloud price functions: the studio quote with its
// price-change error, the run-time estimates, and re-reading the quota.
import { useCloudAccountStore } from "../stores/cloud_account_store";
import { cloudErrorOf, cloudErrorText, cloudFetch, readCloudBody, readCloudJson } from "./cloud_fetch";
import { CloudJobError, QuoteChangedError } from "./errors";
import { getQuota, type StudioQuote } from "./jobs";

export const QUOTE_UNAVAILABLE_TEXT = "This feature needs a newer Velto Cloud server. Try again later.";
export const QUOTE_CHANGED_TEXT = "The price has changed. Review the new quote before starting.";

/** A 409 from the quote: the cloud's new price (and run seconds, when it sent them). */
export class StudioQuoteChangedError extends QuoteChangedError {
  readonly seconds?: number;
  constructor(message: string, credits: number, seconds?: number) {
    super(message, credits);
    this.name = "StudioQuoteChangedError";
    if (seconds !== undefined) this.seconds = seconds;
  }
}

const isRecord = (value: unknown): value is Record<string, unknown> => !!value && typeof value === "object" && !Array.isArray(value);
const finite = (value: unknown) => (typeof value === "number" && Number.isFinite(value) ? value : undefined);

export async function fetchStudioQuote(
  model: string,
  prompt: string,
  params: Record<string, unknown>,
  quoteImages?: unknown[] | null,
  headers: Record<string, string> = {},
  signal?: AbortSignal,
): Promise<StudioQuote> {
  let response: Response;
  try {
    response = await cloudFetch("/api/jobs/studio-quote", {
      method: "POST",
      headers: { "content-type": "application/json", ...headers },
      body: JSON.stringify(quoteImages ? { model, prompt, params, quote_images: quoteImages } : { model, prompt, params }),
      signal,
    });
  } catch (error) {
    if (error instanceof CloudJobError && error.status === 0) throw new CloudJobError(QUOTE_UNAVAILABLE_TEXT, { status: 0, cause: error });
    throw error;
  }
  const body = await readCloudBody(response);
  if (response.status === 404) throw new CloudJobError(QUOTE_UNAVAILABLE_TEXT, { status: 404 });
  if (response.status === 409) {
    const value = isRecord(body.value) ? body.value : {};
    const credits = finite(value.credits);
    if (credits !== undefined) throw new StudioQuoteChangedError(cloudErrorText(value) ?? QUOTE_CHANGED_TEXT, credits, finite(value.seconds));
  }
  if (!response.ok) throw cloudErrorOf(response, body.value, "Could not calculate price");
  const value = isRecord(body.value) ? body.value : {};
  const credits = value.credits;
  if (typeof credits !== "number" || !Number.isInteger(credits) || credits < 1) {
    throw new CloudJobError("Invalid price response", { status: response.status });
  }
  const quote: StudioQuote = { credits };
  const seconds = finite(value.seconds);
  if (seconds !== undefined) quote.seconds = seconds;
  return quote;
}

export type RuntimeEstimates = Record<string, { seconds: number }>;

/** Expected render seconds by model; empty on any failure. */
export async function fetchRuntimeEstimates(): Promise<RuntimeEstimates> {
  try {
    const body = await readCloudJson(await cloudFetch("/api/jobs/runtime", { method: "GET" }));
    const runtimes = isRecord(body) && isRecord(body.runtimes) ? body.runtimes : {};
    const out: RuntimeEstimates = {};
    for (const [model, entry] of Object.entries(runtimes)) {
      const seconds = isRecord(entry) ? finite(entry.seconds) : undefined;
      if (seconds !== undefined && seconds >= 0) out[model] = { seconds };
    }
    return out;
  } catch {
    return {};
  }
}

/** Re-reads the account's quota into the account store; a failure keeps the one it has. */
export async function refreshQuota(): Promise<void> {
  try {
    useCloudAccountStore.getState().setQuota(await getQuota());
  } catch {
    // the stored quota stays
  }
}
