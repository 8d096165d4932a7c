// Memory figures of this machine for sizing models: graphics memory, system
// memory, shared graphics memory and the AMD architecture name.
import { backendCall } from "../../bridge/backend";

interface GpuRecord {
  vendor?: unknown;
  memory_mib?: unknown;
  shared_memory_mib?: unknown;
  arch?: unknown;
}

const num = (value: unknown): number => (typeof value === "number" && Number.isFinite(value) && value > 0 ? value : 0);

async function gpus(): Promise<GpuRecord[]> {
  const answer = await backendCall("detect_gpus");
  const list = Array.isArray(answer) ? answer : (answer as { gpus?: unknown })?.gpus;
  return Array.isArray(list) ? (list as GpuRecord[]) : [];
}

/** The largest graphics memory in GB; 0 when none is known. */
export async function getGpuMemoryGb(): Promise<number> {
  try {
    return Math.max(0, ...(await gpus()).map((gpu) => num(gpu.memory_mib) / 1024));
  } catch {
    return 0;
  }
}

/** The system memory in GB; 0 when unknown. */
export async function getSystemMemoryGb(): Promise<number> {
  try {
    const info = await backendCall("system_info");
    return num(info?.totalMemory) / 2 ** 30;
  } catch {
    return 0;
  }
}

/** The largest shared graphics memory in GB, else the system memory. */
export async function getSharedGpuMemoryGb(): Promise<number> {
  try {
    const shared = Math.max(0, ...(await gpus()).map((gpu) => num(gpu.shared_memory_mib) / 1024));
    if (shared > 0) return shared;
  } catch {
    // system memory stands in
  }
  return getSystemMemoryGb();
}

let amdArch: Promise<string | null> | null = null;

/** The architecture name of the first AMD card that reports one (cached). */
export function getAmdArch(): Promise<string | null> {
  amdArch ??= gpus()
    .then((list) => {
      const card = list.find((gpu) => String(gpu.vendor ?? "").toLowerCase() === "amd" && typeof gpu.arch === "string" && gpu.arch);
      return card ? (card.arch as string) : null;
    })
    .catch(() => null);
  return amdArch;
}

/** For tests. */
export function resetMachineFigures(): void {
  amdArch = null;
}
