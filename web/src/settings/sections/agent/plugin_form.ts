// The plug-in form's text turned into a server entry, and which catalogue
// entries are still on offer.
import type { McpServerEntry } from "../../../mcp/mcp_store";
import type { CatalogueEntry } from "./plugin_catalogue";

export interface PluginDraft {
  name: string;
  command: string;
  args: string;
  cwd: string;
}

export const EMPTY_DRAFT: PluginDraft = { name: "", command: "", args: "", cwd: "" };

export function draftIsComplete(draft: PluginDraft): boolean {
  return draft.name.trim() !== "" && draft.command.trim() !== "";
}

/** The arguments of the form: split at spaces, an empty text giving none. */
export function argsOfText(text: string): string[] {
  return text
    .trim()
    .split(" ")
    .filter((piece) => piece !== "");
}

export function serverFields(draft: PluginDraft): Omit<McpServerEntry, "id" | "enabled"> {
  const cwd = draft.cwd.trim();
  return { name: draft.name.trim(), command: draft.command.trim(), args: argsOfText(draft.args), ...(cwd ? { cwd } : { cwd: undefined }) };
}

export function draftOfServer(server: McpServerEntry): PluginDraft {
  return { name: server.name, command: server.command, args: server.args.join(" "), cwd: server.cwd ?? "" };
}

export function draftOfEntry(entry: CatalogueEntry): PluginDraft {
  return { name: entry.name, command: entry.command, args: entry.args, cwd: entry.cwd ?? "" };
}

/** Catalogue entries not yet among the servers (same command, same arguments). */
export function offeredEntries(catalogue: readonly CatalogueEntry[], servers: readonly McpServerEntry[]): CatalogueEntry[] {
  const present = new Set(servers.map((server) => `${server.command}\u0000${server.args.join(" ")}`));
  return catalogue.filter((entry) => !present.has(`${entry.command}\u0000${entry.args}`));
}
