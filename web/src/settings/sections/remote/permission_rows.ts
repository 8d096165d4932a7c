// The four switches of what a paired device may do, in the order shown.
import { isMacOS } from "../../../bridge/shell";
import type { RemotePermissions } from "../../../remote";

export interface PermissionRow {
  key: keyof RemotePermissions;
  label: string;
  description: string;
}

export function remotePermissionRows(mac: boolean): PermissionRow[] {
  return [
    { key: "filesystem", label: "Filesystem Access", description: "Agent file read/write (sandboxed to the chat workspace)" },
    { key: "downloads", label: "Downloads & Installs", description: mac ? "Model downloads, engine install" : "Model downloads, ComfyUI/Ollama install" },
    { key: "process_control", label: "Process Control", description: mac ? "Start/stop the local engines" : "Start/stop ComfyUI, Ollama" },
    {
      key: "shell",
      label: "Shell & Code Execution",
      description: "Run shell commands + code from your phone. Risky, leave OFF unless you trust the network.",
    },
  ];
}

export const REMOTE_PERMISSION_ROWS: readonly PermissionRow[] = remotePermissionRows(isMacOS());
