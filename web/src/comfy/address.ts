// The address of the ComfyUI server (host and port as the backend reports
// them, default localhost:8188), its HTTP and WebSocket URLs (through the
// page's own origin outside the desktop shell), and saving one of its output
// files.
import { backendCall, fetchLocalhostBytes, onBridgeReset } from "../bridge/backend";
import { isLocalServerName } from "../bridge/hosts";
import { isDesktopShell, isMacOS } from "../bridge/shell";

let comfyPort = 8188;
let comfyHost = "localhost";

onBridgeReset(() => {
  comfyPort = 8188;
  comfyHost = "localhost";
});

export function setComfyPort(port: number): void {
  comfyPort = port;
}
export function getComfyPort(): number {
  return comfyPort;
}
export function setComfyHost(host: string): void {
  comfyHost = String(host ?? "").trim() || "localhost";
}
export function getComfyHost(): string {
  return comfyHost;
}
export function isComfyLocal(): boolean {
  return isLocalServerName(comfyHost.toLowerCase());
}
// Takes the host and port the backend reports; the defaults stay without an answer.
export async function readComfyAddress(): Promise<void> {
  if (isMacOS()) return;
  try {
    const status = (await backendCall("comfyui_status")) as { port?: unknown; host?: unknown } | null;
    if (typeof status?.port === "number" && status.port > 0 && typeof status.host === "string" && status.host) {
      setComfyPort(status.port);
      setComfyHost(status.host);
    }
  } catch {
    // the client keeps its defaults
  }
}

export function comfyuiUrl(path: string): string {
  return isDesktopShell() ? `http://${comfyHost}:${comfyPort}${path}` : `/comfyui${path}`;
}
export function comfyuiWsUrl(): string {
  return `ws://${comfyHost}:${comfyPort}/ws`;
}

function browserDownload(url: string, filename: string): void {
  const link = document.createElement("a");
  link.href = url;
  link.download = filename;
  document.body.appendChild(link);
  link.click();
  link.remove();
}

export async function downloadComfyFile(filename: string, subfolder = "", type = "output"): Promise<void> {
  const query = new URLSearchParams({ filename, subfolder, type });
  const url = comfyuiUrl("/view?" + query.toString());
  if (!isDesktopShell()) {
    browserDownload(url, filename);
    return;
  }
  try {
    const bytes = await fetchLocalhostBytes(url);
    const dot = filename.lastIndexOf(".");
    const extension = dot === -1 ? "bin" : filename.slice(dot + 1);
    await backendCall("save_binary_file_dialog", {
      bytes,
      defaultName: filename,
      extension,
      extLabel: extension.toUpperCase(),
    });
  } catch (error) {
    console.error("[downloadComfyFile] Failed", error);
    try {
      const bytes = await fetchLocalhostBytes(url);
      const blob = new Blob([bytes as BlobPart]);
      const objectUrl = URL.createObjectURL(blob);
      browserDownload(objectUrl, filename);
      URL.revokeObjectURL(objectUrl);
    } catch {
      // the second failure is silent
    }
  }
}
