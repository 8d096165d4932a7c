// "Hardware" on a Mac: one chip and one memory pool, so there is nothing to
// pick; the section shows what the machine has.
import { useEffect, useState } from "react";
import { backendCall } from "../bridge/backend";
import { readGpuList, type GpuCard } from "./gpu_rules";

export const MAC_HARDWARE_INTRO =
  "A Mac has one chip and one memory pool shared by the processor and the graphics, so there is no card to pick: Velto AI uses it for everything.";

export function macChipName(cards: readonly GpuCard[]): string {
  return (cards.find((card) => card.vendor === "apple") ?? cards[0])?.name || "Apple Silicon";
}

export function macMemoryText(totalMemoryBytes: unknown): string {
  if (typeof totalMemoryBytes !== "number" || !Number.isFinite(totalMemoryBytes) || totalMemoryBytes <= 0) return "Not detected";
  return `${Math.round(totalMemoryBytes / 1024 ** 3)} GB, shared by processor and graphics`;
}

export function MacHardwareSummary() {
  const [chip, setChip] = useState<string | null>(null);
  const [memory, setMemory] = useState<string | null>(null);
  useEffect(() => {
    let live = true;
    backendCall("detect_gpus")
      .then((answer) => live && setChip(macChipName(readGpuList(answer))))
      .catch(() => live && setChip(macChipName([])));
    backendCall("system_info")
      .then((info) => live && setMemory(macMemoryText(info?.totalMemory)))
      .catch(() => live && setMemory(macMemoryText(null)));
    return () => {
      live = false;
    };
  }, []);
  const rows: [string, string | null][] = [
    ["Chip", chip],
    ["Memory", memory],
    ["Graphics", "Metal"],
  ];
  return (
    <div className="space-y-2" data-kh-section="mac-hardware">
      <p className="text-xs opacity-70">{MAC_HARDWARE_INTRO}</p>
      <dl className="grid grid-cols-[auto_1fr] gap-x-3 gap-y-1 text-xs">
        {rows.map(([label, value]) => (
          <div key={label} className="contents">
            <dt className="opacity-70">{label}</dt>
            <dd>{value ?? "Detecting"}</dd>
          </div>
        ))}
      </dl>
    </div>
  );
}
