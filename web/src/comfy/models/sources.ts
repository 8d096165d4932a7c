// Where the model code gets ComfyUI's folder lists and the Create catalogue
// from. Both are swappable: the ComfyUI client and the catalogue plug in here,
// and tests hand in small fixtures.
import { comfyuiUrl, localFetch } from "../../bridge/backend";
import type { CatalogueBundle, CatalogueFile } from "./video";

export type FolderReader = (folder: string) => Promise<string[]>;

// ComfyUI answers GET /models/<folder> with the file names it sees there.
async function readFolderOverHttp(folder: string): Promise<string[]> {
  const response = await localFetch(comfyuiUrl(`/models/${folder}`), { timeoutMs: 10_000 });
  if (!response.ok) throw new Error(`ComfyUI /models/${folder} failed (HTTP ${response.status})`);
  const body: unknown = await response.json();
  return Array.isArray(body) ? body.filter((x): x is string => typeof x === "string") : [];
}

let folderReader: FolderReader = readFolderOverHttp;

export function setModelFolderReader(reader: FolderReader | null): void {
  folderReader = reader ?? readFolderOverHttp;
}

export function readModelFolder(folder: string): Promise<string[]> {
  return folderReader(folder);
}

export type NodeCatalogue = Record<string, NodeInfo>;
export interface NodeInfo {
  input?: { required?: Record<string, unknown>; optional?: Record<string, unknown> };
  [key: string]: unknown;
}
export type NodeCatalogueReader = () => Promise<NodeCatalogue>;

async function readNodesOverHttp(): Promise<NodeCatalogue> {
  const response = await localFetch(comfyuiUrl("/object_info"), { timeoutMs: 30_000 });
  if (!response.ok) throw new Error(`ComfyUI /object_info failed (HTTP ${response.status})`);
  const body: unknown = await response.json();
  return body && typeof body === "object" ? (body as NodeCatalogue) : {};
}

let nodeReader: NodeCatalogueReader = readNodesOverHttp;

// The ComfyUI client plugs in its cached node catalogue here.
export function setNodeCatalogueReader(reader: NodeCatalogueReader | null): void {
  nodeReader = reader ?? readNodesOverHttp;
}

export function readNodeCatalogue(): Promise<NodeCatalogue> {
  return nodeReader();
}

// The Create catalogue: the files it ships (for the partial-download check),
// its bundles, and the component registry's file names per model type.
export interface ModelCatalogue {
  files(): CatalogueFile[];
  bundles(): CatalogueBundle[];
  componentFiles(type: string, kind: "vae" | "text_encoder"): string[];
  // The video catalogue's image checkpoints shipped for AnimateDiff.
  videoCheckpoints(): string[];
}

const NO_CATALOGUE: ModelCatalogue = {
  files: () => [],
  bundles: () => [],
  componentFiles: () => [],
  videoCheckpoints: () => [],
};

let catalogue: ModelCatalogue = NO_CATALOGUE;

export function setModelCatalogue(next: ModelCatalogue | null): void {
  catalogue = next ?? NO_CATALOGUE;
}

export function modelCatalogue(): ModelCatalogue {
  return catalogue;
}
