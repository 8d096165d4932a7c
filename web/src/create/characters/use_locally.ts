// "Use locally": a cloud character's LoRA saved into this computer's LoRA
// folder so the local lane can use it. Only Z-Image characters run here.
import { backendCall } from "../../bridge/backend";
import { isDesktopShell, isMacOS, shellApi } from "../../bridge/shell";
import { characterSaveRefusedText, CLOUD_SIGNED_OUT_TEXT, type CloudCharacter } from "../../cloud/characters";
import { cloudUrl } from "../../cloud/cloud_fetch";
import { getSessionToken } from "../../cloud/session";
import { clearNodeCache, refreshComfyModels } from "../../comfy/catalogue";
import { thrownText } from "../../comfy/thrown_text";
import { useCreateStore } from "../create_store";

export const ONLY_ZIMAGE_TEXT = "Only Z-Image characters run locally. This one was trained for another model, so it stays in Velto Cloud.";
export const NEEDS_DESKTOP_TEXT = "Using a character locally needs the desktop app.";
export const USE_LOCALLY_TITLE = "Use locally: save it to the LoRA folder of this computer";
export const UNKNOWN_LAYOUT_TEXT =
  "The file is laid out differently from the characters Velto AI trains on this computer. The image model may ignore it. If the character does not show, use it in Velto Cloud.";
export const NO_COMFY_TEXT = "No LoRA folder was found on this computer. Set up ComfyUI first, then try again.";
export const existsText = (file: string) =>
  `A local character named ${file} is already on this computer. Delete it under Use character in the local lane first if you want to replace it.`;

export const FAMILY_LABELS: Record<string, string> = { flux: "Flux", zimage: "Z-Image", qwen: "Qwen", ltx: "LTX video" };

export function familyLabel(family: string | null | undefined): string {
  const key = (family ?? "").toLowerCase().replace(/[^a-z0-9]/g, "");
  return FAMILY_LABELS[key] ?? family ?? "";
}

export function isZImageCharacter(character: Pick<CloudCharacter, "base_family">): boolean {
  return (character.base_family ?? "").toLowerCase().replace(/[^a-z0-9]/g, "") === "zimage";
}

export interface UseLocallyOutcome {
  /** "Saved for local use", "Cancelled", or null when the character was not saved. */
  note: string | null;
  /** Why it was not saved, or a warning beside the note. */
  message: string | null;
}

export interface UseLocallyDeps {
  isDesktop(): boolean;
  isMac(): boolean;
  token(): Promise<string | null>;
  refreshLocal(): Promise<void>;
}

const realDeps: UseLocallyDeps = {
  isDesktop: isDesktopShell,
  isMac: isMacOS,
  token: () => getSessionToken(),
  refreshLocal: async () => {
    clearNodeCache();
    await refreshComfyModels();
  },
};

let counter = 0;

/** Saves a cloud character to the LoRA folder, reporting progress in percent (null until known). */
export async function useLocally(
  character: CloudCharacter,
  onProgress: (percent: number | null) => void,
  signal: AbortSignal,
  deps: UseLocallyDeps = realDeps,
): Promise<UseLocallyOutcome> {
  if (!isZImageCharacter(character)) return { note: null, message: ONLY_ZIMAGE_TEXT };
  if (!deps.isDesktop()) return { note: null, message: NEEDS_DESKTOP_TEXT };
  const authToken = await deps.token();
  if (!authToken) return { note: null, message: CLOUD_SIGNED_OUT_TEXT };
  counter += 1;
  const id = `lora-import-${character.id}-${counter}`;
  const cancel = () => void backendCall("cancel_cloud_file", { id }).catch(() => undefined);
  const unlisten = await shellApi()
    ?.listen("cloud-file-progress", (event) => {
      const payload = event.payload as { id?: unknown; received?: unknown; total?: unknown } | null;
      if (payload?.id !== id) return;
      const total = Number(payload.total) || 0;
      onProgress(total > 0 ? Math.min(100, Math.round(((Number(payload.received) || 0) / total) * 100)) : null);
    })
    .catch(() => null);
  signal.addEventListener("abort", cancel, { once: true });
  try {
    const answer = (await backendCall("import_cloud_character", {
      id,
      url: cloudUrl(`/api/loras/${encodeURIComponent(character.id)}/file`),
      authToken,
      triggerWord: character.trigger_word ?? "",
      name: character.name,
    })) as { status?: string; code?: unknown; file?: string; keyFormat?: string } | null;
    switch (answer?.status) {
      case "saved": {
        if (!deps.isMac()) await deps.refreshLocal().catch((error: unknown) => console.warn("[characters] refreshing the model lists failed", error));
        useCreateStore.getState().bumpCharactersVersion();
        return { note: "Saved for local use", message: answer.keyFormat === "unknown" ? UNKNOWN_LAYOUT_TEXT : null };
      }
      case "stopped":
        return { note: "Cancelled", message: null };
      case "refused":
        return { note: null, message: characterSaveRefusedText(Number(answer.code) || 0) };
      case "exists":
        return { note: null, message: existsText(answer.file ?? "") };
      case "no_comfy":
        return { note: null, message: NO_COMFY_TEXT };
      default:
        return { note: null, message: "The character could not be saved locally." };
    }
  } catch (error) {
    return { note: null, message: `Use locally failed: ${thrownText(error)}` };
  } finally {
    signal.removeEventListener("abort", cancel);
    unlisten?.();
  }
}
