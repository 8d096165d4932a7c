// LoRA and VAE names as the user typed them, matched to the files ComfyUI
// lists, and the strength rules the Create view shares with the builders.

export const LORA_STRENGTH_STEP = 0.05;
export const DEFAULT_LORA_STRENGTH = 0.8;
const LISTED_NAMES_SHOWN = 12;

/** A list, or a text split at runs of "," and ";"; items trimmed, empties and non-texts dropped. */
export function normalizeLoraList(value: unknown): string[] {
  const items = typeof value === "string" ? value.split(/[,;]+/) : Array.isArray(value) ? value : [];
  return items.filter((item): item is string => typeof item === "string").map((item) => item.trim()).filter(Boolean);
}

/** One strength per LoRA: a number repeated, a list by position; anything missing or non-finite is 0.8. */
export function normalizeLoraStrengths(value: unknown, count: number): number[] {
  const pick = (v: unknown) => (typeof v === "number" && Number.isFinite(v) ? v : DEFAULT_LORA_STRENGTH);
  return Array.from({ length: Math.max(0, count) }, (_, i) => pick(Array.isArray(value) ? value[i] : value));
}

const MODEL_EXTENSION = /\.(safetensors|pt|ckpt|bin)$/;

function loraForm(name: string): string {
  return name.toLowerCase().replace(MODEL_EXTENSION, "").replace(/\\/g, "/");
}

const lastComponent = (form: string) => form.slice(form.lastIndexOf("/") + 1);
const squashed = (form: string) => form.replace(/[-_\s]/g, "");

// The one candidate a test leaves; none or several give nothing.
function onlyOne(names: readonly string[], test: (name: string) => boolean): string | null {
  const hits = names.filter(test);
  return hits.length === 1 ? hits[0] : null;
}

/** The installed LoRA a wanted name means, or null when none or several fit. */
export function matchLoraName(wanted: string, installed: readonly string[]): string | null {
  if (installed.includes(wanted)) return wanted;
  const form = loraForm(wanted);
  const last = lastComponent(form);
  const squash = squashed(form);
  return (
    onlyOne(installed, (n) => loraForm(n) === form) ??
    onlyOne(installed, (n) => lastComponent(loraForm(n)) === last) ??
    (squash
      ? onlyOne(installed, (n) => {
          const other = squashed(loraForm(n));
          return other.includes(squash) || squash.includes(other);
        })
      : null)
  );
}

/** The installed names of the wanted LoRAs; the first that fits no file fails the build. */
export function resolveLoraNames(names: readonly string[], installed: readonly string[]): string[] {
  return names.map((name) => {
    const hit = matchLoraName(name, installed);
    if (hit !== null) return hit;
    const listed = installed.length ? installed.slice(0, LISTED_NAMES_SHOWN).join(", ") : "(none installed)";
    throw new Error(
      `LoRA "${name}" is not installed in ComfyUI. Installed LoRAs: ${listed}. ` +
        "Put the .safetensors file into ComfyUI/models/loras and retry, or drop the lora setting.",
    );
  });
}

function vaeForm(name: string): string {
  return name.toLowerCase().replace(/\\/g, "/");
}

/** The installed VAE an override names, or null when none or several fit. */
export function resolveVaeName(wanted: string, installed: readonly string[]): string | null {
  if (installed.includes(wanted)) return wanted;
  const form = vaeForm(wanted);
  return (
    onlyOne(installed, (n) => vaeForm(n) === form) ??
    onlyOne(installed, (n) => lastComponent(vaeForm(n)) === lastComponent(form))
  );
}

/** Strengths stay within −10..10, at two decimals. */
export function clampLoraStrength(value: number): number {
  const clamped = Math.min(10, Math.max(-10, value));
  return Math.round(clamped * 100) / 100;
}

/** A typed strength ("0,75" reads as 0.75), or null when the text is not a plain signed decimal number. */
export function parseLoraStrengthText(text: string): number | null {
  const cleaned = String(text ?? "").trim().replace(",", ".");
  if (!/^[-+]?(\d+\.?\d*|\.\d+)$/.test(cleaned)) return null;
  return clampLoraStrength(Number(cleaned));
}

// "…turbo…8 steps", "Turbo-LoRA_4_step": a LoRA made to sample in few steps.
const TURBO_STEPS = /turbo\D*?(\d+)\s*_?steps?/i;

/** The step count a turbo LoRA's name promises, or null. */
export function turboLoraSteps(name: string): number | null {
  const match = TURBO_STEPS.exec(name);
  return match ? Number(match[1]) : null;
}

/** Turbo LoRAs run at full strength; the others at 0.8. */
export function defaultLoraStrength(name: string): number {
  return turboLoraSteps(name) === null ? DEFAULT_LORA_STRENGTH : 1;
}
