// The maker tools catalogue from the maker's web site and the check whether
// each tool is installed on this computer.
import { backendCall } from "../../bridge/backend";
import { logger } from "../../bridge/logger";
import { SITE_BASE_URL } from "../../site/site_config";

export interface AppHubApp {
  id: string;
  name: string;
  site: string;
}

type JsonRecord = Record<string, unknown>;
const isRecord = (value: unknown): value is JsonRecord => !!value && typeof value === "object" && !Array.isArray(value);

/** The apps of a catalogue answer ({apps: […]} or a bare list); entries without an id are left out. */
export function catalogueApps(body: unknown): AppHubApp[] {
  const list = Array.isArray(body) ? body : isRecord(body) && Array.isArray(body.apps) ? body.apps : [];
  return list.filter(isRecord).flatMap((entry) => {
    const id = typeof entry.id === "string" ? entry.id.trim() : "";
    if (!id) return [];
    const name = typeof entry.name === "string" && entry.name.trim() ? entry.name.trim() : id;
    const site = typeof entry.site === "string" ? entry.site : "";
    return [{ id, name, site }];
  });
}

/** The catalogue, or an empty list when the site does not answer properly. */
export async function loadAppHubCatalogue(): Promise<AppHubApp[]> {
  try {
    const response = await fetch(`${SITE_BASE_URL}/api/v1/app-hub/status`);
    if (!response.ok) throw new Error(`HTTP ${response.status}`);
    return catalogueApps(await response.json());
  } catch (error) {
    logger.warn("[AppHubSettings] could not load the catalog", { error: error instanceof Error ? error.message : String(error) });
    return [];
  }
}

/** Whether the app's program answers its version query; any failure counts as not installed. */
export async function appInstalled(id: string): Promise<boolean> {
  try {
    return (await backendCall("app_hub_check_installed", { id })) === true;
  } catch {
    return false;
  }
}
