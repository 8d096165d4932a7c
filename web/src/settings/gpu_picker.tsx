// "Hardware (GPU picker)": which vendor's cards Ollama and ComfyUI may use,
// and ComfyUI's own GPU or CPU mode.
import { useCallback, useEffect, useRef, useState } from "react";
import { backendCall } from "../bridge/backend";
import { isDesktopShell, isWindows } from "../bridge/shell";
import { useSettingsStore } from "../stores/settings_store";
import { restartComfyWithMode } from "./comfy_restart";
import {
  asVendor,
  cardFacts,
  gpuDetectionFailedText,
  noGpusText,
  noVendorGpusText,
  readGpuList,
  TAKES_EFFECT_TEXT,
  toggledIndices,
  VENDOR_CHOICES,
  type GpuCard,
  type GpuVendor,
} from "./gpu_rules";

const COMFY_MODES = [
  { mode: "auto", label: "Auto (recommended)", hint: "ComfyUI uses the graphics card when it finds a usable one." },
  { mode: "gpu", label: "Force GPU", hint: "Always start ComfyUI on the graphics card." },
  { mode: "cpu", label: "Force CPU", hint: "Start ComfyUI on the processor only: slow, but works without a supported card." },
] as const;

const COMFY_RESTART_HINT = "ComfyUI reads this mode only when it starts: restart it to apply the change.";

function errorText(error: unknown): string {
  return error instanceof Error ? error.message : String(error);
}

function useGpuList() {
  const [cards, setCards] = useState<GpuCard[]>([]);
  const [failure, setFailure] = useState<string | null>(null);
  const [detecting, setDetecting] = useState(true);
  const live = useRef(true);
  const detect = useCallback(async () => {
    setDetecting(true);
    try {
      const list = readGpuList(await backendCall("detect_gpus"));
      if (!live.current) return;
      setCards(list);
      setFailure(null);
    } catch (error) {
      if (!live.current) return;
      setCards([]);
      setFailure(gpuDetectionFailedText(errorText(error)));
    } finally {
      if (live.current) setDetecting(false);
    }
  }, []);
  useEffect(() => {
    live.current = true;
    void detect();
    return () => {
      live.current = false;
    };
  }, [detect]);
  return { cards, failure, detecting, detect };
}

function CardList({ cards, vendor, indices, onToggle }: { cards: GpuCard[]; vendor: GpuVendor; indices: number[]; onToggle: (index: number) => void }) {
  if (cards.length === 0) return <p className="text-xs opacity-70">{noGpusText(isWindows())}</p>;
  const shown = vendor === "auto" ? cards : cards.filter((card) => card.vendor === vendor);
  if (shown.length === 0) return <p className="text-xs opacity-70">{noVendorGpusText(vendor, isWindows())}</p>;
  return (
    <ul className="space-y-1" data-kh-gpu-list="">
      {shown.map((card) => (
        <li key={`${card.vendor}-${card.index}`}>
          <label className="flex items-start gap-2 text-xs">
            <input
              type="checkbox"
              disabled={vendor === "auto"}
              checked={vendor !== "auto" && indices.includes(card.index)}
              onChange={() => onToggle(card.index)}
              aria-label={`#${card.index} ${card.name}`}
            />
            <span>
              <span className="block font-medium">{`#${card.index} ${card.name}`}</span>
              <span className="block opacity-70">{cardFacts(card)}</span>
              {card.note && <span className="block opacity-70">{card.note}</span>}
            </span>
          </label>
        </li>
      ))}
    </ul>
  );
}

function ComfyGpuMode() {
  const mode = useSettingsStore((state) => state.settings.comfyGpuMode);
  const updateSettings = useSettingsStore((state) => state.updateSettings);
  const [changed, setChanged] = useState(false);
  const [restarting, setRestarting] = useState(false);
  const [outcome, setOutcome] = useState<{ text: string; error: boolean } | null>(null);
  const shell = isDesktopShell();

  function choose(next: string) {
    updateSettings({ comfyGpuMode: next });
    setChanged(true);
    setOutcome(null);
    if (shell) void backendCall("set_comfy_gpu_mode", { mode: next }).catch(() => {});
  }

  async function restart() {
    setRestarting(true);
    setOutcome(null);
    try {
      setOutcome({ text: await restartComfyWithMode(useSettingsStore.getState().settings.comfyGpuMode), error: false });
    } catch (error) {
      setOutcome({ text: errorText(error), error: true });
    } finally {
      setRestarting(false);
    }
  }

  return (
    <fieldset className="space-y-1">
      <legend className="text-xs font-semibold">ComfyUI GPU (image / video)</legend>
      {COMFY_MODES.map((choice) => (
        <label key={choice.mode} className="flex items-start gap-2 text-xs">
          <input type="radio" name="kh-comfy-gpu-mode" checked={mode === choice.mode} onChange={() => choose(choice.mode)} />
          <span>
            <span className="block">{choice.label}</span>
            <span className="block opacity-60">{choice.hint}</span>
          </span>
        </label>
      ))}
      {changed && <p className="text-xs opacity-70">{COMFY_RESTART_HINT}</p>}
      {shell && (
        <button type="button" className="kh-control" disabled={restarting} onClick={restart}>
          {restarting ? "Restarting ComfyUI" : "Restart ComfyUI"}
        </button>
      )}
      {outcome && <p className={`text-xs ${outcome.error ? "text-red-600" : "text-green-600"}`}>{outcome.text}</p>}
    </fieldset>
  );
}

export function GpuPicker() {
  const vendor = asVendor(useSettingsStore((state) => state.settings.gpuVendor));
  const indices = useSettingsStore((state) => state.settings.gpuIndices);
  const updateSettings = useSettingsStore((state) => state.updateSettings);
  const { cards, failure, detecting, detect } = useGpuList();
  const [changed, setChanged] = useState(false);
  const selectionKey = `${vendor}:${indices.join(",")}`;

  // Sent once on mount and on every change; the backend applies it at the next start.
  useEffect(() => {
    void backendCall("set_gpu_selection", { selection: { vendor, indices: [...indices] } }).catch(() => {});
  }, [selectionKey]);

  function chooseVendor(next: GpuVendor) {
    updateSettings({ gpuVendor: next, gpuIndices: [] });
    setChanged(true);
  }

  function toggle(index: number) {
    updateSettings({ gpuIndices: toggledIndices(indices, index) });
    setChanged(true);
  }

  return (
    <div className="space-y-3" data-kh-section="gpu-picker">
      <fieldset className="space-y-1">
        <legend className="text-xs font-semibold">Vendor</legend>
        {VENDOR_CHOICES.map((choice) => (
          <label key={choice.vendor} className="flex items-center gap-2 text-xs">
            <input type="radio" name="kh-gpu-vendor" checked={vendor === choice.vendor} onChange={() => chooseVendor(choice.vendor)} />
            <span>{choice.label}</span>
          </label>
        ))}
      </fieldset>
      <div className="space-y-1">
        <div className="flex items-center justify-between">
          <span className="text-xs font-semibold">Detected GPUs</span>
          <button type="button" className="kh-control" disabled={detecting} onClick={() => void detect()}>
            Re-detect
          </button>
        </div>
        {failure && <p className="text-xs text-red-600">{failure}</p>}
        {!detecting && <CardList cards={cards} vendor={vendor} indices={indices} onToggle={toggle} />}
      </div>
      {changed && (vendor !== "auto" || indices.length > 0) && <p className="text-xs opacity-70">{TAKES_EFFECT_TEXT}</p>}
      <ComfyGpuMode />
    </div>
  );
}
