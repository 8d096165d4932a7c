// The Model Manager's "Get new" tab as plain data: the built-in catalogues
// sorted into the view's categories. Chat: the starter models and the
// embedding model for the built-in engine. Image, video and music: the
// Create bundles with their graphics-memory figures. Components: every single
// companion file the bundles and the component registry name (VAEs, text
// encoders, CLIP vision and audio encoders, upscalers, LoRAs). Voice: the
// local read-aloud voices.
import type { CatalogueBundle, CatalogueFile } from "../comfy/models/video";
import {
  COMPONENT_REGISTRY,
  bundleFit,
  fitLabel,
  fitNote,
  fileFit,
  imageBundles,
  motionBundles,
  musicBundles,
  talkingBundles,
  upscaleBundles,
  videoBundles,
  type Fit,
} from "../create/catalogue";
import { ONBOARDING_EMBED_MODEL, ONBOARDING_MODELS, type OnboardingModel } from "../models/onboarding_models";
import { imagePartFileName } from "../models/image_part";
import type { DownloadFile } from "../downloads/download_store";
import { LOCAL_VOICES } from "../settings/sections/speech/voice_lists";
import { COMPONENT_FOLDERS, componentKind, type CategoryId } from "./categories";
import { matchesWords } from "./installed";

const GIB = 2 ** 30;

export type GetNewItem =
  | {
      kind: "gguf";
      id: string;
      category: "chat";
      title: string;
      description: string;
      sizeBytes: number;
      memory: string;
      model: DownloadFile;
      // The model's image part, downloaded beside it when asked for.
      imagePart: DownloadFile | null;
      names: string[];
    }
  | {
      kind: "comfy";
      id: string;
      category: CategoryId;
      title: string;
      description: string;
      sizeBytes: number;
      memory: string;
      bundle: CatalogueBundle | null;
      files: CatalogueFile[];
      names: string[];
    }
  | {
      kind: "voice";
      id: string;
      category: "voice";
      title: string;
      description: string;
      sizeBytes: number;
      memory: string;
      voice: string;
      names: string[];
    };

function gbBytes(gb: number | undefined): number {
  return typeof gb === "number" && gb > 0 ? Math.round(gb * GIB) : 0;
}

function fileBytes(file: CatalogueFile): number {
  return typeof file.sizeBytes === "number" && file.sizeBytes > 0 ? file.sizeBytes : gbBytes(file.sizeGB);
}

function starterItem(model: OnboardingModel): GetNewItem {
  return {
    kind: "gguf",
    id: `chat:${model.id}`,
    category: "chat",
    title: model.name,
    description: model.description,
    sizeBytes: model.bytes,
    memory: `VRAM: ${model.vramText}`,
    model: { url: model.url, filename: model.file, expectedBytes: model.bytes || null, sha256: model.sha256 || null },
    imagePart: model.projector
      ? {
          url: model.projector.url,
          filename: imagePartFileName(model.file),
          expectedBytes: model.projector.bytes || null,
          sha256: model.projector.sha256 || null,
        }
      : null,
    names: [model.name, model.file],
  };
}

function embedItem(): GetNewItem {
  const bytes = Math.round(ONBOARDING_EMBED_MODEL.gb * GIB);
  return {
    kind: "gguf",
    id: "chat:nomic-embed-text",
    category: "chat",
    title: "nomic-embed-text",
    description: "Standard embedding model from Nomic AI. Used purely on-device to chunk and retrieve your documents, never sent anywhere.",
    sizeBytes: bytes,
    memory: "Runs on any CPU",
    model: { url: ONBOARDING_EMBED_MODEL.url, filename: ONBOARDING_EMBED_MODEL.file, expectedBytes: bytes, sha256: ONBOARDING_EMBED_MODEL.sha256 || null },
    imagePart: null,
    names: ["nomic-embed-text", ONBOARDING_EMBED_MODEL.file],
  };
}

function isLoraOnly(bundle: CatalogueBundle): boolean {
  return bundle.files.length > 0 && bundle.files.every((f) => f.folder === "loras");
}

function bundleItem(bundle: CatalogueBundle, category: CategoryId): GetNewItem {
  const files = bundle.files.filter((f) => f.filename);
  return {
    kind: "comfy",
    id: `${category}:${bundle.id}`,
    category,
    title: bundle.name ?? bundle.id,
    description: bundle.description ?? "",
    sizeBytes: files.reduce((sum, f) => sum + fileBytes(f), 0),
    memory: bundle.vramRequired ? `VRAM: ${bundle.vramRequired}` : "",
    bundle,
    files,
    names: [bundle.name ?? bundle.id, ...files.map((f) => f.filename)],
  };
}

// Every component file once (by folder and name), bundles first, then the
// companions only the registry names.
export function componentFiles(bundles: readonly CatalogueBundle[]): CatalogueFile[] {
  const seen = new Map<string, CatalogueFile>();
  const add = (file: CatalogueFile) => {
    if (!(file.folder in COMPONENT_FOLDERS) || !file.filename) return;
    const key = `${file.folder}/${file.filename.toLowerCase()}`;
    const known = seen.get(key);
    if (!known || (!known.downloadUrl && file.downloadUrl)) seen.set(key, file);
  };
  for (const bundle of bundles) bundle.files.forEach(add);
  for (const entry of Object.values(COMPONENT_REGISTRY)) {
    for (const companion of [entry.vae, ...entry.textEncoders, ...(entry.extras ?? [])]) {
      if (!companion) continue;
      add({ folder: companion.subfolder, filename: companion.downloadFilename, sizeGB: companion.sizeGB, downloadUrl: companion.downloadUrl });
    }
  }
  return [...seen.values()].sort((a, b) => a.folder.localeCompare(b.folder) || a.filename.localeCompare(b.filename));
}

function componentItem(file: CatalogueFile): GetNewItem {
  const kind = componentKind(file.folder) ?? file.folder;
  return {
    kind: "comfy",
    id: `components:${file.folder}/${file.filename}`,
    category: "components",
    title: file.filename,
    description: `${kind} for ComfyUI, saved in its ${file.folder} folder.`,
    sizeBytes: fileBytes(file),
    memory: "",
    bundle: null,
    files: [file],
    names: [file.filename],
  };
}

function voiceItem(voice: { id: string; label: string }): GetNewItem {
  return {
    kind: "voice",
    id: `voice:${voice.id}`,
    category: "voice",
    title: voice.label,
    description: `Read-aloud voice ${voice.id}, spoken by Piper on this machine.`,
    sizeBytes: 0,
    memory: "",
    voice: voice.id,
    names: [voice.label, voice.id],
  };
}

let built: GetNewItem[] | null = null;

// The whole catalogue, in the order each category shows it; built once.
export function getNewCatalogue(): GetNewItem[] {
  built ??= buildCatalogue();
  return built;
}

function buildCatalogue(): GetNewItem[] {
  const image = imageBundles();
  const video = [...videoBundles(), ...talkingBundles(), ...motionBundles()];
  const music = musicBundles();
  const all = [...image, ...video, ...music, ...upscaleBundles()];
  return [
    ...ONBOARDING_MODELS.map(starterItem),
    embedItem(),
    ...image.filter((b) => !isLoraOnly(b)).map((b) => bundleItem(b, "image")),
    ...video.filter((b) => !isLoraOnly(b)).map((b) => bundleItem(b, "video")),
    ...music.map((b) => bundleItem(b, "music")),
    ...componentFiles(all).map(componentItem),
    ...LOCAL_VOICES.map(voiceItem),
  ];
}

// A search text against an item's title and file names, word by word.
export function itemMatches(item: Pick<GetNewItem, "title" | "names">, search: string): boolean {
  return matchesWords([item.title, ...item.names], search);
}

// The catalogue item a name points to, for the texts that send the user
// here: the item that is that model or file, else the first that holds it,
// else the first whose title or file starts with it.
export function itemHolding(items: readonly GetNewItem[], name: string): GetNewItem | null {
  const wanted = name.trim().toLowerCase();
  if (!wanted) return null;
  return (
    items.find((item) => item.title.toLowerCase() === wanted) ??
    items.find((item) => item.names.some((n) => n.toLowerCase() === wanted)) ??
    items.find((item) => item.names.some((n) => n.toLowerCase().startsWith(wanted))) ??
    null
  );
}

// How a catalogue item fits the graphics card: a label and a note, or
// nothing when the card or the figures are unknown.
export function itemFit(item: GetNewItem, cardGb: number | null): { fit: Fit; label: string; note: string } | null {
  if (item.kind !== "comfy") return null;
  if (item.bundle) {
    const figures =
      typeof item.bundle.vramMinGB === "number" && typeof item.bundle.vramComfortGB === "number"
        ? { vramMinGB: item.bundle.vramMinGB, vramComfortGB: item.bundle.vramComfortGB }
        : null;
    const fit = bundleFit(figures, cardGb);
    return { fit, label: fitLabel(fit, cardGb), note: fitNote(figures) };
  }
  const only = item.files[0];
  if (!only || !["diffusion_models", "checkpoints"].includes(only.folder)) return null;
  const fit = fileFit(only, cardGb);
  return { fit, label: fitLabel(fit, cardGb), note: "" };
}
