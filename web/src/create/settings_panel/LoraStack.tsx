// The LoRA stack of the Expert section: a row per offered LoRA with its
// toggle and strength, "Clear" and "Rescan", and on a Mac "Open folder"
// and the rows the engine would refuse.
import { useState } from "react";
import { openMlxLoraFolder } from "../../mac/mlx_loras";
import { useCreateStore } from "../create_store";
import {
  activeLoraCount,
  loraEmptyText,
  loraHeader,
  loraNoneFitText,
  loraRows,
  loraStatus,
  macLoraRefusal,
  refusalShown,
  rescanTitle,
  MIXED_LAYERS_NOTE,
  type MacLoraModel,
} from "./lora_rules";
import { StrengthEditor } from "./StrengthEditor";

export interface LoraStackProps {
  loraList: readonly string[];
  refreshModelLists: () => void | Promise<void>;
  modelType: string;
  /** On the local lane of a Mac. */
  mac: boolean;
  /** Mac: the key format of each LoRA file by name. */
  loraKeys?: Readonly<Record<string, string>>;
  /** Mac: how each LoRA file weights its layers by name. */
  loraAlpha?: Readonly<Record<string, string>>;
  /** Mac: which engine family reads the LoRAs. */
  macModel?: MacLoraModel;
}

export function LoraStack({ loraList, refreshModelLists, modelType, mac, loraKeys = {}, loraAlpha = {}, macModel = "other" }: LoraStackProps) {
  const selected = useCreateStore((s) => s.selectedLoras);
  const toggleLora = useCreateStore((s) => s.toggleLora);
  const clearLoras = useCreateStore((s) => s.clearLoras);
  const setStrength = useCreateStore((s) => s.setLoraStrengthFor);
  const [rescanning, setRescanning] = useState(false);
  const rows = loraRows(loraList, selected, modelType);
  const active = activeLoraCount(loraList, selected, modelType);

  const rescan = async () => {
    setRescanning(true);
    try {
      await refreshModelLists();
    } finally {
      setRescanning(false);
    }
  };

  return (
    <div className="flex flex-col gap-2" data-testid="lora-stack">
      <div className="flex items-center justify-between gap-2">
        <span className="text-sm font-medium">{loraHeader(active)}</span>
        <span className="flex gap-1 text-xs">
          {selected.length > 0 && (
            <button type="button" className="rounded px-2 py-0.5 hover:bg-white/10" title="Turn every LoRA off" onClick={clearLoras}>
              Clear
            </button>
          )}
          {mac && (
            <button type="button" className="rounded px-2 py-0.5 hover:bg-white/10" title="Show the LoRA folder in Finder" onClick={() => void openMlxLoraFolder()}>
              Open folder
            </button>
          )}
          <button type="button" className="rounded px-2 py-0.5 hover:bg-white/10" title={rescanTitle(mac)} disabled={rescanning} onClick={() => void rescan()}>
            Rescan
          </button>
        </span>
      </div>
      {loraList.length === 0 ? (
        <p className="text-xs text-neutral-400">{loraEmptyText(mac)}</p>
      ) : rows.length === 0 ? (
        <p className="text-xs text-neutral-400">{loraNoneFitText(mac)}</p>
      ) : (
        <ul className="flex flex-col gap-1">
          {rows.map((row) => {
            const refusal = mac ? macLoraRefusal(loraKeys[row.name], macModel) : null;
            if (refusal) {
              const shown = refusalShown(refusal, row.selected);
              return (
                <li key={row.name}>
                  <button
                    type="button"
                    title={shown.tooltip}
                    className="flex w-full items-center justify-between gap-2 rounded px-1 text-left text-sm opacity-70"
                    onClick={() => row.selected && toggleLora(row.name)}
                  >
                    <span className="truncate">{row.label}</span>
                    <span className="text-xs text-amber-400">{shown.status}</span>
                  </button>
                </li>
              );
            }
            return (
              <li key={row.name} className="flex flex-col gap-1">
                <button
                  type="button"
                  role="switch"
                  aria-checked={row.selected}
                  title={row.name}
                  className="flex w-full items-center justify-between gap-2 rounded px-1 text-left text-sm hover:bg-white/5"
                  onClick={() => toggleLora(row.name)}
                >
                  <span className="truncate">{row.label}</span>
                  <span className={`text-xs ${row.fits ? (row.selected ? "text-blue-400" : "text-neutral-400") : "text-amber-400"}`}>{loraStatus(row)}</span>
                </button>
                {row.selected && row.fits && <StrengthEditor name={row.label} value={row.strength} onChange={(v) => setStrength(row.name, v)} />}
                {mac && macModel === "qwen-image" && loraAlpha[row.name] === "mixed" && <p className="pl-6 text-xs text-neutral-400">{MIXED_LAYERS_NOTE}</p>}
              </li>
            );
          })}
        </ul>
      )}
    </div>
  );
}
