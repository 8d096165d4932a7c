// The price shown before a cloud run: a studio model's live quote (asked
// 500 ms after the inputs change, the typed prompt counted after a pause,
// answers kept per input key), else the catalogue's price rules.
import { useEffect, useMemo, useState } from "react";
import { CloudJobError, errorMessage } from "../../cloud/errors";
import { estimateCredits } from "../../cloud/orders/create_path";
import { fetchStudioQuote } from "../../cloud/studio_quote";
import { useCreateStore, type CreateState } from "../create_store";
import { useQuietValue, useSettledCheck } from "../workshop/live_price";
import { cloudClipSeconds } from "./params";
import { planCloudRun, type CloudPlan } from "./plan";

export const QUOTE_SETTLE_MS = 500;
export const PROMPT_QUIET_MS = 1800;

const quotes = new Map<string, number>();

export function resetCloudPriceCacheForTests(): void {
  quotes.clear();
}

/** The catalogue's price of a run that needs no quote. */
export function tablePrice(plan: CloudPlan, state: CreateState): number | undefined {
  const seconds = plan.kind === "video" ? cloudClipSeconds(plan.model, state) : plan.op === "music" ? state.musicDuration : undefined;
  const resolution = plan.op === "upscale" ? state.targetResolution : undefined;
  const one = estimateCredits(plan.kind, plan.model, seconds, plan.op, resolution, plan.withCharacter);
  if (one === undefined) return undefined;
  return plan.kind === "image" && plan.op === "generate" ? one * Math.max(1, state.cloudImageCount) : one;
}

/** The input key of a studio quote: the model, its options, the prompt's length and the images given. */
export function quoteKey(plan: CloudPlan, state: CreateState, promptLength: number): string {
  const images = (state.source ? 1 : 0) + state.references.length;
  return JSON.stringify([plan.model, plan.op, state.cloudStudioOptions, promptLength, images]);
}

export interface CloudPrice {
  credits: number | null;
  error: string | null;
  quoting: boolean;
  plan: CloudPlan | null;
}

export function useCloudPrice(): CloudPrice {
  const state = useCreateStore();
  const planned = useMemo(() => planCloudRun(state), [state]);
  const plan = "plan" in planned ? planned.plan : null;
  const promptLength = useQuietValue(state.prompt.length, PROMPT_QUIET_MS);
  const key = plan?.studio ? quoteKey(plan, state, promptLength) : "";
  const [failure, setFailure] = useState<{ key: string; text: string } | null>(null);
  const cached = key ? quotes.get(key) : undefined;

  const quoting = useSettledCheck(key, !!plan?.studio && cached === undefined && state.backend === "cloud", QUOTE_SETTLE_MS, async (signal) => {
    if (!plan) return;
    try {
      const images = (state.source ? 1 : 0) + state.references.length;
      const quote = await fetchStudioQuote(
        plan.model,
        useCreateStore.getState().prompt,
        { op: "studio", studio_options: state.cloudStudioOptions },
        images ? Array.from({ length: images }, (_, i) => `image-${i + 1}`) : null,
      );
      if (signal.aborted) return;
      quotes.set(key, quote.credits);
      setFailure(null);
      useCreateStore.getState().setCloudStudioCredits(quote.credits);
    } catch (error) {
      if (signal.aborted) return;
      const throttled = error instanceof CloudJobError && error.status === 429;
      setFailure(throttled ? null : { key, text: errorMessage(error) });
    }
  });

  // The shown price is what a studio run is checked against when it starts.
  useEffect(() => {
    if (cached !== undefined && useCreateStore.getState().cloudStudioCredits !== cached) useCreateStore.getState().setCloudStudioCredits(cached);
  }, [cached]);

  if (!plan) return { credits: null, error: null, quoting: false, plan: null };
  if (plan.studio) {
    return { credits: cached ?? null, error: failure?.key === key ? failure.text : null, quoting, plan };
  }
  return { credits: tablePrice(plan, state) ?? null, error: null, quoting: false, plan };
}
