// image_generate and video_generate: the arguments are prepared here (the
// settings object merged in, a saved character resolved) and the job goes to
// the agent renderer with its graphics-memory hand-off, unless an image or
// video feature registered a render road of its own.
import { resolveCharacterArgs } from "../handoff/agent_render/character_args";
import { requestGenerationCancel as cancelAgentRenders, vramHandoffGenerate } from "../handoff/agent_render/runner";
import type { RunContext, ToolArgs } from "./types";

export type MediaKind = "image" | "video";
export type MediaGenerator = (args: ToolArgs, ctx: RunContext, signal?: AbortSignal) => Promise<string>;

const generators: Partial<Record<MediaKind, MediaGenerator>> = {};

/** An image or video feature with a render road of its own registers it here while it is available. */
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
  return async (args: ToolArgs, ctx: RunContext, signal?: AbortSignal): Promise<string> => {
    const resolved = await resolveCharacterArgs(flattenMediaArgs(args));
    if (typeof resolved === "string") return resolved;
    const generator = generators[kind];
    if (generator) return generator(resolved, ctx, signal);
    const owner = ctx.conversationId ?? ctx.chatId ?? null;
    // A call the tool layer gives up on (its time limit) takes its render with it.
    const stop = () => {
      if (owner) cancelAgentRenders(owner);
    };
    signal?.addEventListener("abort", stop, { once: true });
    try {
      return await vramHandoffGenerate(kind, resolved, owner);
    } finally {
      signal?.removeEventListener("abort", stop);
    }
  };
}

export type GenerationCancel = (owner: string | null) => void;

let generationCancel: GenerationCancel | null = null;

/** The render hand-off registers how a conversation's pending render is cancelled. */
export function registerGenerationCancel(cancel: GenerationCancel | null): void {
  generationCancel = cancel;
}

/** Cancels the renders of a conversation (all renders without one). */
export function requestGenerationCancel(owner: string | null): void {
  cancelAgentRenders(owner);
  generationCancel?.(owner);
}
