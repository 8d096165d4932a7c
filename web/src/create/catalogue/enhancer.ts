// The Qwen-Image 2.1 prompt enhancer: which enhancer files are installed and
// in which edition, the choices offered for a run, how its answer is read,
// and the text-encoder editions of the image model.
export type EnhancerMode = "t2i" | "i2i";
export type Edition = "official" | "unfiltered";
export type EnhancerChoice = "auto" | "chat" | Edition;
export type EncoderChoice = "auto" | Edition;

export const ENHANCER_DESCRIPTION =
  "The Qwen prompt enhancer rewrites your prompt for Qwen-Image 2.1. It runs on your machine before the picture starts. It does not replace the text encoder: that is part of the image model and reads the rewritten prompt.";
export const ENHANCER_SHORT_DESCRIPTION = "Rewrites your prompt first. The text encoder, part of the image model, then reads it.";
export const ENCODER_DESCRIPTION =
  "Part of the image model: it reads your prompt for Qwen-Image 2.1 on every run. Improve my prompt is a separate step that rewrites the prompt before this. The No Filter edition has its refusal direction removed by the community (Heretic). The image model is the same.";

const ENHANCER_NAME = /qwen[-_]image[-_]2\.1[-_]pe[-_](t2i|i2i)/;
const ENCODER_NAME = /qwen[-_ ]?3[-_ ]?vl[-_ ]?8b/;

function baseName(path: string): string {
  return path.slice(Math.max(path.lastIndexOf("/"), path.lastIndexOf("\\")) + 1);
}

export function editionOf(name: string): Edition {
  return /heretic|abliterat/.test(baseName(name).toLowerCase()) ? "unfiltered" : "official";
}

/** The mode an enhancer file serves, read from its name without the folder; null for other files. */
export function enhancerFileMode(name: string): EnhancerMode | null {
  const m = ENHANCER_NAME.exec(baseName(name).toLowerCase());
  return m ? (m[1] as EnhancerMode) : null;
}

// The enhancer serves local Qwen-Image 2.1 runs of a new picture or an edit.
export function enhancerModeFor(intent: string, modelType: string): EnhancerMode | null {
  if (modelType !== "qwenimage") return null;
  if (intent === "image") return "t2i";
  if (intent === "edit") return "i2i";
  return null;
}

function installedEditions(files: readonly string[], mode: EnhancerMode): { edition: Edition; file: string }[] {
  const found: { edition: Edition; file: string }[] = [];
  for (const edition of ["official", "unfiltered"] as const) {
    const file = files.find((f) => enhancerFileMode(f) === mode && editionOf(f) === edition);
    if (file) found.push({ edition, file });
  }
  return found;
}

// The installed editions for the run's mode, official first, plus "chat" for a new picture.
export function enhancerChoices(files: readonly string[], mode: EnhancerMode): EnhancerChoice[] {
  const choices: EnhancerChoice[] = installedEditions(files, mode).map((e) => e.edition);
  if (mode === "t2i") choices.push("chat");
  return choices;
}

export function defaultEnhancerChoice(files: readonly string[], mode: EnhancerMode): EnhancerChoice {
  return installedEditions(files, mode)[0]?.edition ?? "chat";
}

// The enhancer file a run uses: the asked edition when installed, else the
// first; "chat" on a new picture means the chat model rewrites instead.
export function enhancerFileFor(choice: EnhancerChoice, files: readonly string[], mode: EnhancerMode): string | null {
  if (choice === "chat" && mode === "t2i") return null;
  const editions = installedEditions(files, mode);
  return (editions.find((e) => e.edition === choice) ?? editions[0])?.file ?? null;
}

export function enhancerChoiceLabel(choice: EnhancerChoice, chatModelName?: string): string {
  if (choice === "unfiltered") return "Qwen enhancer, No Filter";
  if (choice === "chat") return chatModelName || "Chat model";
  return "Qwen enhancer";
}

// On a Mac the enhancer comes from the MLX model when one is set; elsewhere
// from the ComfyUI files.
export function enhancerSource(platform: string, mlxModel: string | null | undefined): "mlx" | "comfyui" | null {
  if (platform === "macos") return mlxModel ? "mlx" : null;
  return "comfyui";
}

export type EnhancerAnswer = { kind: "failed" } | { kind: "unchanged" } | { kind: "improved"; prompt: string };

const END_TOKENS = /(?:\s*<\|(?:im_end|endoftext)\|>)+\s*$/;
const OPEN_TAG = /<(think|thinking)>/i;
const BLOCK = /<(think|thinking)>[\s\S]*?<\/\1>/gi;
const REFUSAL = /^(i['’]m sorry|i am sorry|sorry[,.]|i can['’]?t\b|i cannot|i['’]m unable|i am unable|as an ai)/i;

/** True when a rewriter's answer opens with a refusal instead of a prompt. */
export function isRefusal(text: string): boolean {
  return REFUSAL.test(text);
}

/** The text without its complete think blocks, or null when a block opens and never closes. */
export function withoutThinkBlocks(text: string): string | null {
  const cleaned = text.replace(BLOCK, "");
  return OPEN_TAG.test(cleaned) ? null : cleaned;
}

/** A text wrapped in a code fence (three backticks and an optional language word), unwrapped. */
export function unwrapCodeFence(text: string): string {
  const fence = /^```[a-z0-9_-]*[^\S\n]*\n?([\s\S]*?)\n?```$/i.exec(text);
  return fence ? fence[1].trim() : text;
}

export function readEnhancerAnswer(answer: string, prompt: string): EnhancerAnswer {
  let text = answer.replace(END_TOKENS, "");
  // The model starts inside its reasoning when no opening tag is written.
  if (!OPEN_TAG.test(text)) text = `<think>${text}`;
  const thoughtless = withoutThinkBlocks(text);
  if (thoughtless === null) return { kind: "failed" };
  text = unwrapCodeFence(thoughtless.trim());
  if (text.startsWith("{")) {
    try {
      const parsed: unknown = JSON.parse(text);
      const rewritten = (parsed as { rewritten_prompt?: unknown })?.rewritten_prompt;
      if (typeof rewritten !== "string") return { kind: "failed" };
      text = rewritten;
    } catch {
      return { kind: "failed" };
    }
  }
  text = text.replace(/\s*\n\s*/g, " ").trim();
  if (!text || isRefusal(text)) return { kind: "failed" };
  if (text === prompt.trim()) return { kind: "unchanged" };
  return { kind: "improved", prompt: text };
}

// The image model's text encoder editions: offered only when both are installed.
export function encoderChoices(files: readonly string[]): EncoderChoice[] {
  const editions = new Set(files.filter((f) => ENCODER_NAME.test(f.toLowerCase())).map(editionOf));
  return editions.size === 2 ? ["auto", "official", "unfiltered"] : [];
}

export function encoderChoiceLabel(choice: Edition): string {
  return choice === "unfiltered" ? "Qwen3-VL 8B, No Filter" : "Qwen3-VL 8B";
}

// "auto" takes the first encoder found.
export function encoderFileFor(choice: EncoderChoice, files: readonly string[]): string | null {
  const encoders = files.filter((f) => ENCODER_NAME.test(f.toLowerCase()));
  if (choice !== "auto") {
    const hit = encoders.find((f) => editionOf(f) === choice);
    if (hit) return hit;
  }
  return encoders[0] ?? null;
}
