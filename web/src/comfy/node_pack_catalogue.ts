// The node-pack catalogue: the known ComfyUI node packs by key, each with its
// repository, the node types it must provide and, for some, a tested commit
// to pin. Every reader goes through `nodePackCatalogue`. The registry itself
// belongs to the Create model catalogue, which plugs it in with
// `setNodePackCatalogue` (tests hand in fixtures the same way); until then the
// accessor answers an empty catalogue, so every node type is unknown and no
// update carries a pin.
import { validateRepoLink } from "./pack_link";

export interface NodePackCatalogueEntry {
  repo: string;
  name: string;
  requiredNodes: readonly string[];
  alsoProvides?: readonly string[];
  providesPrefixes?: readonly string[];
  commit?: string;
}

export type NodePackCatalogue = Readonly<Record<string, NodePackCatalogueEntry>>;

const EMPTY_CATALOGUE: NodePackCatalogue = Object.freeze({});

let current: NodePackCatalogue = EMPTY_CATALOGUE;

export function setNodePackCatalogue(next: NodePackCatalogue | null): void {
  current = next ?? EMPTY_CATALOGUE;
}

export function nodePackCatalogue(): NodePackCatalogue {
  return current;
}

export type KeyedCatalogueEntry = NodePackCatalogueEntry & { key: string };

/** The first entry whose repository checks out to the same canonical link as `link`, compared without case. */
export function catalogueEntryForRepo(link: string): KeyedCatalogueEntry | null {
  const wanted = validateRepoLink(link);
  if (!wanted.ok) return null;
  const url = wanted.url.toLowerCase();
  for (const [key, entry] of Object.entries(nodePackCatalogue())) {
    const checked = validateRepoLink(entry.repo);
    if (checked.ok && checked.url.toLowerCase() === url) return { ...entry, key };
  }
  return null;
}

export interface InstallablePack {
  key: string;
  name: string;
  repo: string;
  types: string[];
}

export interface MissingNodesLookup {
  installable: InstallablePack[];
  unknown: string[];
}

function provides(entry: NodePackCatalogueEntry, type: string): boolean {
  return (
    entry.requiredNodes.includes(type) ||
    (entry.alsoProvides ?? []).includes(type) ||
    (entry.providesPrefixes ?? []).some((prefix) => prefix !== "" && type.startsWith(prefix))
  );
}

/**
 * Maps node types a workflow lacks to catalogue packs: the names de-duplicated
 * and sorted, each given to the first entry in catalogue order that provides
 * it; the packs in the order of their first name, the rest unknown.
 */
export function lookupMissingNodes(types: readonly string[]): MissingNodesLookup {
  const names = [...new Set(types)].sort();
  const entries = Object.entries(nodePackCatalogue());
  const groups = new Map<string, InstallablePack>();
  const unknown: string[] = [];
  for (const name of names) {
    const found = entries.find(([, entry]) => provides(entry, name));
    if (!found) {
      unknown.push(name);
      continue;
    }
    const [key, entry] = found;
    const group = groups.get(key) ?? { key, name: entry.name, repo: entry.repo, types: [] };
    group.types.push(name);
    groups.set(key, group);
  }
  return { installable: [...groups.values()], unknown };
}
