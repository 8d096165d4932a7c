// Fills boot step 2's slots: the MCP clean-up on page unload, the run-stop and
// connection handlers, then the maker-site configuration, which nothing waits for. Imported by the boot
// script so that the run registry lives in the boot chunk.
import { setInstaller } from "./installers";
import { loadSiteConfig } from "../site/site_config";
import { installRunStopHandlers } from "../runs/stop_work";
import { installMcpCleanup } from "../mcp/mcp_cleanup";

setInstaller("mcpCleanup", () => {
  installMcpCleanup();
});

setInstaller("runStopHandlers", () => {
  installRunStopHandlers();
});
setInstaller("siteConfig", () => {
  void loadSiteConfig();
});
