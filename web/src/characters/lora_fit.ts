// Which selected LoRAs a run can use: a LoRA ComfyUI no longer lists is
// missing, and a catalogue or character LoRA made for another model family
// is skipped. The skipped ones are named in one note for the run.
import { allBundles } from "../create/catalogue/lists";
import { characterFamily } from "./character_files";

export interface LoraChoice {
  name: string;
  strength: number;
}

export interface LoraFamily {
  family: string;
  familyLabel: string;
  catalogName: string;
}

export interface LoraFit {
  use: LoraChoice[];
  missing: LoraChoice[];
  otherModel: LoraChoice[];
  /** "Skipping LoRA …", or "" when nothing was skipped. */
  note: string;
}

// Character LoRAs trained here are of the family zimage.
const CHARACTER_LABEL = "Z-Image characters only: ";

let lookup: Map<string, LoraFamily> | null = null;

/** Every catalogue file name (lower case) → the family, label and name of its first bundle. */
export function loraFamilyLookup(): Map<string, LoraFamily> {
  if (lookup) return lookup;
  const table = new Map<string, LoraFamily>();
  for (const bundle of allBundles()) {
    for (const file of bundle.files) {
      const key = file.filename.toLowerCase();
      if (!table.has(key)) table.set(key, { family: bundle.workflow, familyLabel: bundle.tags[0] ?? bundle.workflow, catalogName: bundle.name });
    }
  }
  lookup = table;
  return table;
}

function baseName(path: string): string {
  return path.split(/[\\/]/).pop() ?? path;
}

/** "folder/my_style.safetensors" → "my_style". */
function shortName(name: string): string {
  return baseName(name).replace(/\.safetensors$/i, "");
}

const sameFile = (a: string, b: string) => a.replace(/\\/g, "/") === b.replace(/\\/g, "/");

export function loraFitCheck(
  selected: readonly LoraChoice[],
  listed: readonly string[] | null,
  modelType: string,
  families: ReadonlyMap<string, LoraFamily> = loraFamilyLookup(),
): LoraFit {
  const use: LoraChoice[] = [];
  const missing: LoraChoice[] = [];
  const otherModel: LoraChoice[] = [];
  const otherCharacters: LoraChoice[] = [];
  const otherCatalogue: { lora: LoraChoice; entry: LoraFamily }[] = [];
  for (const lora of selected) {
    if (listed && !listed.some((name) => sameFile(name, lora.name))) {
      missing.push(lora);
      continue;
    }
    const characterOf = characterFamily(lora.name);
    const entry = families.get(baseName(lora.name).toLowerCase());
    if (characterOf) {
      if (characterOf === modelType) use.push(lora);
      else {
        otherModel.push(lora);
        otherCharacters.push(lora);
      }
    } else if (!entry || entry.family === modelType || modelType === "unknown") {
      use.push(lora);
    } else {
      otherModel.push(lora);
      otherCatalogue.push({ lora, entry });
    }
  }
  const parts: string[] = [];
  if (missing.length) parts.push("no longer in models/loras: " + missing.map((l) => shortName(l.name)).join(", "));
  if (otherCharacters.length) parts.push(CHARACTER_LABEL + otherCharacters.map((l) => shortName(l.name)).join(", "));
  for (const { entry } of otherCatalogue) parts.push(`${entry.familyLabel} only: ${entry.catalogName}`);
  return { use, missing, otherModel, note: parts.length ? "Skipping LoRA " + parts.join("; ") : "" };
}
