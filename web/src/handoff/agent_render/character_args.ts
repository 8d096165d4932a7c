// A saved character named in an agent's image or video call, turned into
// what a render needs: its LoRA file first in the LoRA list, its trigger word
// in the prompt, and its model family when no model was named. Characters
// trained here are LoRA files "char_<trigger>_<family>.safetensors" in
// ComfyUI's loras folder.
import { characterFamily, isCharacterLora, withTriggerWord } from "../../characters/character_files";
import { getLoraModels } from "../../comfy";
import { textArg, type ToolArgs } from "./limits";

const CHARACTER_FILE = /^char_(.+)_[a-z0-9]+\.safetensors$/i;

function baseName(path: string): string {
  return path.split(/[\\/]/).pop() ?? path;
}

function triggerOf(file: string): string {
  return CHARACTER_FILE.exec(baseName(file))?.[1] ?? "";
}

const key = (text: string) => text.trim().toLowerCase();

function matches(wanted: string, file: string): boolean {
  const name = key(wanted).replace(/^(?:local|mlx):/, "");
  const base = key(baseName(file));
  return name === base || name === key(file) || name === key(triggerOf(file)) || `${name}.safetensors` === base;
}

/** The arguments with the character resolved, or a refusal text when no saved character has that name. */
export async function resolveCharacterArgs(args: ToolArgs, listLoras: () => Promise<string[]> = getLoraModels): Promise<ToolArgs | string> {
  const wanted = textArg(args.character);
  if (!wanted) return args;
  const characters = (await listLoras().catch(() => [] as string[])).filter(isCharacterLora);
  const file = characters.find((candidate) => matches(wanted, candidate));
  if (!file) {
    const saved = characters.map(triggerOf).join(", ");
    return saved
      ? `Error: No saved character matches "${wanted}". Saved characters: ${saved}.`
      : `Error: No saved character matches "${wanted}", and ComfyUI lists no character LoRAs.`;
  }
  const out: ToolArgs = { ...args };
  delete out.character;
  const others = Array.isArray(args.lora)
    ? args.lora.filter((name): name is string => typeof name === "string" && !!name.trim())
    : textArg(args.lora)
      ? [args.lora as string]
      : [];
  out.lora = [file, ...others.filter((name) => baseName(name) !== baseName(file))];
  if (typeof args.loraStrength === "number") out.loraStrength = [1, ...others.map(() => args.loraStrength as number)];
  else if (Array.isArray(args.loraStrength)) out.loraStrength = [1, ...args.loraStrength];
  const triggerWord = triggerOf(file);
  const prompt = textArg(args.prompt) ?? textArg(args.description) ?? "";
  out.prompt = withTriggerWord(prompt, { triggerWord });
  if (!textArg(args.model)) out.model = characterFamily(file) ?? undefined;
  return out;
}
