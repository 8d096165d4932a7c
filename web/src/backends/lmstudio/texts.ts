// Texts and switch states for the model rows of local servers.
import { errorMessage } from "../../errors/provider_errors";
import { CallTimeoutError } from "../call_timeout";
import { LmStudioSwitchError } from "./errors";

export const STILL_LOADED_TEXT = "LM Studio still lists it as loaded.";

const reasonOf = (error: unknown) => (error instanceof LmStudioSwitchError ? error.reason : errorMessage(error));

export function loadFailureText(model: string, error: unknown): string {
  if (error instanceof CallTimeoutError) return `Loading ${model} took too long and was stopped. Try again.`;
  return `Could not load ${model}. ${reasonOf(error)}`;
}

export function unloadFailureText(server: string, model: string, error: unknown): string {
  if (error instanceof CallTimeoutError) return `${server} did not answer the unload of ${model}. Try again.`;
  return `Could not unload ${model}. ${reasonOf(error)}`;
}

export type RowSwitchState = "cancelling" | "off" | "cancel" | "busy" | "idle";

export interface RowSwitchFacts {
  /** The row's own cancel is running. */
  cancelling: boolean;
  /** The row's model is switched off (not loaded). */
  rowOff: boolean;
  /** The switch that runs now, if any. */
  running: { model: string; kind: "load" | "unload" } | null;
  model: string;
}

export function rowSwitchState(facts: RowSwitchFacts): RowSwitchState {
  if (facts.cancelling) return "cancelling";
  if (!facts.running) return facts.rowOff ? "off" : "idle";
  if (facts.running.model === facts.model) return facts.running.kind === "load" ? "cancel" : "busy";
  return "off";
}
