// Trained characters as files: the trainer names a character LoRA
// "char_<trigger>_<family>.safetensors"; a local character's id is "local:"
// or "mlx:" followed by that file name.
export interface Character {
  id: string;
  name: string;
  triggerWord: string;
  family?: string;
}

const CHARACTER_LORA = /^char_(.+)_(zimage)\.safetensors$/i;

const FAMILY_LABELS: Record<string, string> = { zimage: "Z Image" };
// The image model types a character family runs on.
const FAMILY_TYPES: Record<string, readonly string[]> = { zimage: ["zimage"] };

function baseName(path: string): string {
  return path.split(/[\\/]/).pop() ?? path;
}

export function isCharacterLora(file: string): boolean {
  return CHARACTER_LORA.test(baseName(file));
}

export function characterFamily(file: string): string | null {
  const m = CHARACTER_LORA.exec(baseName(file));
  return m ? m[2].toLowerCase() : null;
}

export function characterLoraFile(character: Pick<Character, "id"> | null | undefined): string | null {
  const m = /^(?:local|mlx):(.+)$/.exec(character?.id ?? "");
  return m ? m[1] : null;
}

// Nothing when the character fits the chosen image model, else why not.
export function characterCompatibilityText(file: string, imageModelType: string, baseInstalled: boolean): string | null {
  const family = characterFamily(file);
  if (!family) return null;
  if (FAMILY_TYPES[family]?.includes(imageModelType)) return null;
  const label = FAMILY_LABELS[family] ?? family;
  return baseInstalled
    ? `This character was trained for ${label}. Pick a ${label} model to use it.`
    : `This character was trained for ${label}, and no ${label} model is installed. Get one in the Model Manager to use it.`;
}

function escapeRegExp(text: string): string {
  return text.replace(/[.*+?^${}()|[\]\\]/g, "\\$&");
}

export function hasTriggerWord(prompt: string, trigger: string): boolean {
  const word = trigger.trim();
  if (!word) return true;
  return new RegExp(`(^|[^\\p{L}\\p{N}_])${escapeRegExp(word)}($|[^\\p{L}\\p{N}_])`, "iu").test(prompt);
}

export function withTriggerWord(prompt: string, character: Pick<Character, "triggerWord"> | null | undefined): string {
  const trigger = character?.triggerWord?.trim() ?? "";
  if (!trigger || hasTriggerWord(prompt, trigger)) return prompt;
  return prompt.trim() ? `${trigger}, ${prompt}` : trigger;
}
