// Boot step 2: the installers that run before the first render, in order
// (MCP clean-up on unload, run-stop and connection handlers, maker-site
// configuration). Features that own one replace its slot with `setInstaller`.
export type Installer = () => void;

export type InstallerSlot = "mcpCleanup" | "runStopHandlers" | "siteConfig";

const ORDER: InstallerSlot[] = ["mcpCleanup", "runStopHandlers", "siteConfig"];
const installers: Record<InstallerSlot, Installer> = {
  mcpCleanup: () => {},
  runStopHandlers: () => {},
  siteConfig: () => {},
};

export function setInstaller(slot: InstallerSlot, installer: Installer): void {
  installers[slot] = installer;
}

export function runInstallers(): void {
  for (const slot of ORDER) installers[slot]();
}
