// Reads what is installed, source by source, each in parallel and on its own:
// the built-in engine's model folders, ComfyUI's model folders (when ComfyUI
// answers) and the read-aloud voices. A source that fails leaves its entries
// out and says so in one sentence; the others still show. Ollama's and LM
// Studio's models come from the model inventory the view already watches.
import { backendCall } from "../bridge/backend";
import { checkComfyConnection, readComfyFolderLists } from "../comfy/catalogue";
import { customModelDirs, lastModelFolderScan, listBundledModels } from "../engine/bundled_models";
import { installedPiperVoices } from "../voice/piper_voices";
import { LOCAL_VOICES } from "../settings/sections/speech/voice_lists";
import { readFolderTargets } from "../settings/sections/comfy/comfy_rules";
import { COMPONENT_FOLDERS, MAIN_MODEL_FOLDERS, type CategoryId } from "./categories";
import { entriesFromComfyLists, entriesFromEngineFiles, entriesFromVoices, type InstalledEntry } from "./installed";

export interface SourceProblem {
  // The categories the sentence is shown in.
  categories: CategoryId[];
  text: string;
  // What the way forward button does.
  action: "retry" | "pick-folder" | "start-comfyui";
}

export interface InstalledRead {
  entries: InstalledEntry[];
  problems: SourceProblem[];
}

function errorText(error: unknown): string {
  const text = error instanceof Error ? error.message : String(error ?? "");
  return text.replace(/[.\s]+$/, "");
}

export const ENGINE_LIST_FAILED = (error: string) =>
  `The Velto Engine's model folders could not be read (${error}). Nothing was changed; press Refresh to try again.`;
export const FOLDER_GONE_TEXT = (folder: string) =>
  `The model folder ${folder} cannot be reached (drive disconnected or path missing), so its models are hidden. Reconnect it and press Refresh, or pick another folder.`;
export const FOLDER_DENIED_TEXT = (folder: string) =>
  `Velto AI is not allowed to read the model folder ${folder}. Give your account access to it and press Refresh, or pick another folder.`;
export const COMFY_DOWN_TEXT =
  "ComfyUI is not running, so the image, video, music and component files in its folders are not listed. Start ComfyUI, then press Refresh.";
export const COMFY_LIST_FAILED = (error: string) =>
  `ComfyUI's model folders could not be read (${error}). Press Refresh to try again.`;

const COMFY_CATEGORIES: CategoryId[] = ["image", "video", "music", "components"];

export async function engineSource(): Promise<InstalledRead> {
  try {
    const files = await listBundledModels();
    const problems: SourceProblem[] = [];
    const scan = lastModelFolderScan();
    const custom = scan.customStatus;
    const folder = customModelDirs()[0] ?? "";
    if (custom === "unreachable" || custom === "unusable") problems.push({ categories: ["chat"], text: FOLDER_GONE_TEXT(folder), action: "pick-folder" });
    else if (custom === "denied") problems.push({ categories: ["chat"], text: FOLDER_DENIED_TEXT(folder), action: "pick-folder" });
    return { entries: entriesFromEngineFiles(files), problems };
  } catch (error) {
    return { entries: [], problems: [{ categories: ["chat"], text: ENGINE_LIST_FAILED(errorText(error)), action: "retry" }] };
  }
}

async function comfyFolderPaths(): Promise<Record<string, string>> {
  try {
    const targets = readFolderTargets(await backendCall("comfy_folder_targets"));
    const paths: Record<string, string> = {};
    for (const entry of targets?.models ?? []) if (entry.key && entry.dir) paths[entry.key] = entry.dir;
    return paths;
  } catch {
    return {};
  }
}

async function comfySizes(lists: Record<string, string[]>): Promise<Record<string, number>> {
  const files = Object.entries(lists).flatMap(([subfolder, names]) => names.map((filename) => ({ subfolder, filename, expectedBytes: 0 })));
  if (files.length === 0) return {};
  try {
    const checks = await backendCall("check_model_sizes", { files });
    const sizes: Record<string, number> = {};
    checks.forEach((check, index) => {
      const asked = files[index];
      if (check?.exists && typeof check.actualBytes === "number" && asked) sizes[`${asked.subfolder}/${asked.filename}`] = check.actualBytes;
    });
    return sizes;
  } catch {
    return {};
  }
}

const SHOWN_COMFY_FOLDERS = new Set([...MAIN_MODEL_FOLDERS, ...Object.keys(COMPONENT_FOLDERS)]);

async function comfySource(): Promise<InstalledRead> {
  if (!(await checkComfyConnection())) {
    return { entries: [], problems: [{ categories: COMFY_CATEGORIES, text: COMFY_DOWN_TEXT, action: "start-comfyui" }] };
  }
  try {
    const all = await readComfyFolderLists();
    const lists: Record<string, string[]> = {};
    for (const [folder, names] of Object.entries(all)) if (SHOWN_COMFY_FOLDERS.has(folder)) lists[folder] = names;
    const [sizes, paths] = await Promise.all([comfySizes(lists), comfyFolderPaths()]);
    return { entries: entriesFromComfyLists(lists, sizes, paths), problems: [] };
  } catch (error) {
    return { entries: [], problems: [{ categories: COMFY_CATEGORIES, text: COMFY_LIST_FAILED(errorText(error)), action: "retry" }] };
  }
}

async function voiceSource(): Promise<InstalledRead> {
  const labels = Object.fromEntries(LOCAL_VOICES.map((voice) => [voice.id, voice.label]));
  return { entries: entriesFromVoices(await installedPiperVoices(), labels), problems: [] };
}

export interface InstalledSources {
  engine: () => Promise<InstalledRead>;
  comfy: () => Promise<InstalledRead>;
  voices: () => Promise<InstalledRead>;
}

export const REAL_SOURCES: InstalledSources = { engine: engineSource, comfy: comfySource, voices: voiceSource };

// Every source at once; `onPart` hears each as it lands, so a slow ComfyUI
// never holds back the engine's list.
export async function readInstalled(onPart: (key: keyof InstalledSources, read: InstalledRead) => void, sources: InstalledSources = REAL_SOURCES): Promise<void> {
  await Promise.all(
    (Object.keys(sources) as (keyof InstalledSources)[]).map(async (key) => {
      let read: InstalledRead;
      try {
        read = await sources[key]();
      } catch (error) {
        read = { entries: [], problems: [{ categories: [], text: errorText(error), action: "retry" }] };
      }
      onPart(key, read);
    }),
  );
}
