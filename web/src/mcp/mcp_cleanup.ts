// The page-unload clean-up: no MCP server outlives its page. One run at a
// time; a trigger during a run does nothing.
import { disconnectAllExternalServers } from "./mcp_client";

let running = false;

export async function runMcpCleanup(): Promise<number> {
  if (running) return 0;
  running = true;
  try {
    return await disconnectAllExternalServers();
  } finally {
    running = false;
  }
}

export function installMcpCleanup(target: Pick<Window, "addEventListener"> = window): void {
  const trigger = () => void runMcpCleanup();
  target.addEventListener("pagehide", trigger);
  target.addEventListener("beforeunload", trigger);
}
