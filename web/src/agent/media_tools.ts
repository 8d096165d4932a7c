// image_generate and video_generate: the arguments are prepared here and the
// job goes to the render hand-off that the image and video features register.
import type { RunContext, ToolArgs } from "./types";

export type MediaKind = "image" | "video";
export type MediaGenerator = (args: ToolArgs, ctx: RunContext, signal?: AbortSignal) => Promise<string>;

const generators: Partial<Record<MediaKind, MediaGenerator>> = {};

/** The image or video feature registers its render hand-off here while it is available. */
export function registerMediaGenerator(kind: MediaKind, generator: MediaGenerator | null): void {
  if (generator) generators[kind] = generator;
  else delete generators[kind];
}

/** The `settings` object merged into the flat arguments; a flat argument wins. */
export function flattenMediaArgs(args: ToolArgs): ToolArgs {
  const settings = args.settings && typeof args.settings === "object" && !Array.isArray(args.settings) ? (args.settings as ToolArgs) : {};
  const flat: ToolArgs = { ...settings };
  for (const [key, value] of Object.entries(args)) if (key !== "settings" && value !== undefined) flat[key] = value;
  return flat;
}

export function mediaExecutor(kind: MediaKind) {
  const tool = kind === "image" ? "image_generate" : "video_generate";
  return async (args: ToolArgs, ctx: RunContext, signal?: AbortSignal): Promise<string> => {
    const generator = generators[kind];
    if (!generator) return `Error: ${tool} is not available in this version yet.`;
    return generator(flattenMediaArgs(args), ctx, signal);
  };
}

export type GenerationCancel = (owner: string | null) => void;

let generationCancel: GenerationCancel | null = null;

/** The render hand-off registers how a conversation's pending render is cancelled. */
export function registerGenerationCancel(cancel: GenerationCancel | null): void {
  generationCancel = cancel;
}

/** Asks the render hand-off to cancel the render of a conversation (all renders without one). */
export function requestGenerationCancel(owner: string | null): void {
  generationCancel?.(owner);
}
