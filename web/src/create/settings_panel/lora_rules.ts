// The LoRA stack's rows: which LoRAs fit the model, which are offered,
// their labels, the header count, the empty texts, and on a Mac the rows
// the engine would refuse by the file's key format.
import { characterFamily } from "../../characters/character_files";
import { loraFamilyLookup, type LoraFamily } from "../../characters/lora_fit";
import type { SelectedLora } from "../create_store";

const CHARACTER_FAMILY: LoraFamily = { family: "zimage", familyLabel: "Z-Image", catalogName: "" };

function baseName(path: string): string {
  return path.split(/[\\/]/).pop() ?? path;
}

export interface LoraOrigin {
  family?: LoraFamily;
  /** Found in the model catalogue (a character trained here is not). */
  catalogued: boolean;
}

/** The family of a LoRA file: a character trained here, else the catalogue's entry. */
export function loraFamily(name: string, families: ReadonlyMap<string, LoraFamily> = loraFamilyLookup()): LoraOrigin {
  if (characterFamily(name)) return { family: CHARACTER_FAMILY, catalogued: false };
  const family = families.get(baseName(name).toLowerCase());
  return family ? { family, catalogued: true } : { catalogued: false };
}

/** A LoRA fits when its family is unknown, equals the model type, or the type is unknown and it is catalogued. */
export function loraFits({ family, catalogued }: LoraOrigin, modelType: string): boolean {
  if (!family) return true;
  if (family.family === modelType) return true;
  return (!modelType || modelType === "unknown") && catalogued;
}

export interface LoraRow {
  name: string;
  label: string;
  fits: boolean;
  familyLabel: string | null;
  selected: boolean;
  strength: number;
}

export function loraLabel(name: string, family: LoraFamily | undefined): string {
  return family?.catalogName || baseName(name).replace(/\.safetensors$/i, "");
}

/** Every listed LoRA except those that do not fit, are catalogued and are not selected. */
export function loraRows(
  listed: readonly string[],
  selected: readonly SelectedLora[],
  modelType: string,
  families: ReadonlyMap<string, LoraFamily> = loraFamilyLookup(),
): LoraRow[] {
  const rows: LoraRow[] = [];
  for (const name of listed) {
    const origin = loraFamily(name, families);
    const family = origin.family;
    const fits = loraFits(origin, modelType);
    const pick = selected.find((lora) => lora.name === name);
    if (!fits && origin.catalogued && !pick) continue;
    rows.push({ name, label: loraLabel(name, family), fits, familyLabel: family?.familyLabel ?? null, selected: !!pick, strength: pick?.strength ?? 1 });
  }
  return rows;
}

/** The number of selected LoRAs that exist and fit the model type. */
export function activeLoraCount(
  listed: readonly string[],
  selected: readonly SelectedLora[],
  modelType: string,
  families: ReadonlyMap<string, LoraFamily> = loraFamilyLookup(),
): number {
  return selected.filter((lora) => listed.includes(lora.name) && loraFits(loraFamily(lora.name, families), modelType)).length;
}

export function loraHeader(active: number): string {
  return active > 0 ? `LoRA stack · ${active} active` : "LoRA stack";
}

export function loraEmptyText(mac: boolean): string {
  return mac
    ? "No LoRAs found yet. Put .safetensors files into the LoRA folder (Open folder) and hit Rescan, or get one under Models, LoRAs."
    : "No LoRAs found yet. Drop .safetensors files into ComfyUI's models/loras folder and hit Rescan. Characters trained in Dudoziruz Uroved land there automatically.";
}

export function loraNoneFitText(mac: boolean): string {
  return `The LoRAs in ${mac ? "the LoRA folder" : "models/loras"} are made for other models. Pick the model they belong to, or drop in a LoRA for this one and hit Rescan.`;
}

export function rescanTitle(mac: boolean): string {
  return mac ? "Read the LoRA folder again" : "Re-scan ComfyUI's models/loras folder";
}

/** The toggle's status word. */
export function loraStatus(row: Pick<LoraRow, "fits" | "selected" | "familyLabel">): string {
  if (!row.fits) return `${row.familyLabel ?? "Other model"} only`;
  return row.selected ? "on" : "off";
}

// ---- Mac refusals ----

export type MacLoraModel = "qwen-image" | "ltx" | "wan" | "other";

export interface LoraRefusal {
  label: string;
  title: string;
}

/** Why the Mac engine would refuse a LoRA by its key format, or null when it reads it. */
export function macLoraRefusal(keyFormat: string | undefined, model: MacLoraModel): LoraRefusal | null {
  if (keyFormat === "unreadable") {
    return { label: "not readable", title: "Not a readable safetensors file. It may be an incomplete download." };
  }
  const kohya = keyFormat === "kohya";
  const other = keyFormat === "other";
  if (model === "qwen-image") {
    if (kohya)
      return {
        label: "Kohya format",
        title:
          "Qwen-Image 2.1 reads LoRAs with lora_A and lora_B keys, the diffusers and ComfyUI format. This file is in the Kohya format, which Z-Image, FLUX.2 and Qwen-Image read.",
      };
    if (other) return { label: "not a plain LoRA", title: "Qwen-Image 2.1 reads plain LoRAs with lora_A and lora_B keys only." };
  }
  if (model === "ltx") {
    if (kohya)
      return {
        label: "Kohya format",
        title: "LTX on a Mac reads LoRAs with lora_A and lora_B keys, the format of the LTX trainer and of ComfyUI. This file is in the Kohya format.",
      };
    if (other) return { label: "not a plain LoRA", title: "LTX on a Mac reads plain LoRAs with lora_A and lora_B keys only." };
  }
  if (model === "wan" && other) {
    return { label: "not a plain LoRA", title: "Wan on a Mac reads plain LoRAs with lora_A and lora_B or lora_down and lora_up keys." };
  }
  return null;
}

/** The refusal row's status and tooltip. */
export function refusalShown(refusal: LoraRefusal, selected: boolean): { status: string; tooltip: string } {
  return selected
    ? { status: `on, ${refusal.label}`, tooltip: `${refusal.title} Click to turn it off.` }
    : { status: refusal.label, tooltip: refusal.title };
}

export const MIXED_LAYERS_NOTE =
  "Sets its own weight for each layer. Qwen-Image 2.1 on a Mac runs every layer at the strength you set, which can come out stronger than in ComfyUI.";
