// The "Velto Engine (expert)" section: the built-in engine's start settings,
// its running state, and a restart that applies them.
import { useEffect, useRef, useState, type ReactNode } from "react";
import { isMacOS } from "../../bridge/shell";
import { bundledEngineStatus, enginePortLabel, gpuLayerLine, swapBundledModel, useEngineStatus, type EngineTuning } from "../../engine";
import { errorMessage } from "../../errors/provider_errors";
import { DEFAULT_BUILTIN_ENGINE } from "../../stores/settings_defaults";
import { useSettingsStore } from "../../stores/settings_store";
import {
  DEFAULT_ENGINE_CTX,
  engineRunningLine,
  engineStateLine,
  FLASH_ATTENTION_MODES,
  KV_CACHE_TYPES,
  macLayerWording,
  parseAutoCount,
  parseContextLength,
  QUANTIZED_V_NEEDS_FLASH_TEXT,
  quantizedVWithoutFlash,
} from "./engine_tuning_rules";
import { FIELD_CLASS } from "./storage/FolderField";

export const CONTEXT_RELOADED_EVENT = "kh-context-reloaded";

// Changes made since the engine last (re)started from here; kept while the
// page lives, so closing and opening the section keeps the mark.
let changesPending = false;

function useTuning(): [EngineTuning, (patch: Partial<EngineTuning>) => void] {
  const tuning = useSettingsStore((state) => state.settings.builtinEngine) ?? DEFAULT_BUILTIN_ENGINE;
  const update = (patch: Partial<EngineTuning>) => {
    const current = useSettingsStore.getState().settings.builtinEngine ?? DEFAULT_BUILTIN_ENGINE;
    useSettingsStore.getState().updateSettings({ builtinEngine: { ...current, ...patch } });
  };
  return [tuning, update];
}

// A number field that stores every edit at once through its rule and shows
// the stored value again when it loses focus.
function NumberField({
  label,
  value,
  step,
  min,
  parse,
  store,
}: {
  label: string;
  value: number;
  step: number;
  min: number;
  parse: (text: string) => number;
  store: (value: number) => void;
}) {
  const [draft, setDraft] = useState(String(value));
  const focused = useRef(false);
  useEffect(() => {
    if (!focused.current) setDraft(String(value));
  }, [value]);
  return (
    <Row label={label}>
      <input
        type="number"
        className={`${FIELD_CLASS} w-28 shrink-0`}
        aria-label={label}
        step={step}
        min={min}
        value={draft}
        onFocus={() => (focused.current = true)}
        onChange={(event) => {
          setDraft(event.target.value);
          const next = parse(event.target.value);
          if (next !== value) store(next);
        }}
        onBlur={() => {
          focused.current = false;
          setDraft(String(value));
        }}
      />
    </Row>
  );
}

function Row({ label, children }: { label: string; children: ReactNode }) {
  return (
    <label className="flex items-center justify-between gap-3">
      <span>{label}</span>
      {children}
    </label>
  );
}

function Select({ label, value, options, change }: { label: string; value: string; options: ReadonlyArray<{ id: string; label: string }>; change: (id: string) => void }) {
  return (
    <Row label={label}>
      <select className={`${FIELD_CLASS} w-64 shrink-0`} aria-label={label} value={value} onChange={(event) => change(event.target.value)}>
        {options.map((option) => (
          <option key={option.id} value={option.id}>
            {option.label}
          </option>
        ))}
      </select>
    </Row>
  );
}

export function EngineExpertSection({ mac = isMacOS() }: { mac?: boolean } = {}) {
  const [restarting, setRestarting] = useState(false);
  const { status, setStatus } = useEngineStatus(() => restarting);
  const [tuning, updateTuning] = useTuning();
  const [changed, setChanged] = useState(changesPending);
  const [applied, setApplied] = useState(false);
  const [error, setError] = useState<string | null>(null);

  const change = (patch: Partial<EngineTuning>) => {
    updateTuning(patch);
    changesPending = true;
    setChanged(true);
    setApplied(false);
  };

  const running = Boolean(status?.running);
  const modelPath = running && typeof status?.model_path === "string" ? status.model_path : "";
  const blocked = quantizedVWithoutFlash(tuning);
  const layerLine = gpuLayerLine(status);

  const restart = async () => {
    if (!modelPath) return;
    setRestarting(true);
    setError(null);
    setApplied(false);
    try {
      await swapBundledModel(modelPath, { ...useSettingsStore.getState().settings.builtinEngine });
      setStatus(await bundledEngineStatus().catch(() => null));
      changesPending = false;
      setChanged(false);
      setApplied(true);
      window.dispatchEvent(new Event(CONTEXT_RELOADED_EVENT));
    } catch (failure) {
      setError(errorMessage(failure));
    } finally {
      setRestarting(false);
    }
  };

  const flashOptions = FLASH_ATTENTION_MODES.map((mode) => ({ id: mode, label: mode }));
  return (
    <div className="space-y-3">
      <p className="text-xs opacity-70">
        Start settings of the Velto Engine, the built-in server that runs your GGUF models. The defaults suit most models; change them when
        a model does not fit in memory or runs slowly.
      </p>
      <div className="space-y-0.5 text-xs">
        <div>{engineRunningLine(status)}</div>
        <div className="opacity-70">{enginePortLabel(status)}</div>
        {layerLine && <div className="opacity-70">{mac ? macLayerWording(layerLine) : layerLine}</div>}
      </div>

      <div className="space-y-2">
        <NumberField
          label="Context length (tokens)"
          value={tuning.ctx}
          step={1024}
          min={0}
          parse={parseContextLength}
          store={(ctx) => change({ ctx, ctxChosen: ctx > 0 })}
        />
        <p className="text-xs opacity-70">0 = the default, {DEFAULT_ENGINE_CTX} tokens.</p>
        <Select label="Flash attention" value={tuning.flashAttn} options={flashOptions} change={(flashAttn) => change({ flashAttn })} />
        <Select label="KV cache — K type" value={tuning.cacheTypeK} options={KV_CACHE_TYPES} change={(cacheTypeK) => change({ cacheTypeK })} />
        <Select label="KV cache — V type" value={tuning.cacheTypeV} options={KV_CACHE_TYPES} change={(cacheTypeV) => change({ cacheTypeV })} />
        <NumberField label="CPU threads" value={tuning.threads} step={1} min={-1} parse={parseAutoCount} store={(threads) => change({ threads })} />
        <NumberField
          label={mac ? "Graphics layers" : "GPU layers"}
          value={tuning.gpuLayers}
          step={1}
          min={-1}
          parse={parseAutoCount}
          store={(gpuLayers) => change({ gpuLayers })}
        />
        <p className="text-xs opacity-70">-1 = automatic.</p>
        <label className="flex items-center gap-2">
          <input type="checkbox" checked={tuning.mlock} onChange={(event) => change({ mlock: event.target.checked })} />
          <span>Lock model in RAM (mlock)</span>
        </label>
        <label className="flex items-center gap-2">
          <input type="checkbox" checked={tuning.noMmap} onChange={(event) => change({ noMmap: event.target.checked })} />
          <span>Load fully into RAM (disable mmap)</span>
        </label>
      </div>

      {blocked && (
        <p role="alert" className="text-xs text-amber-400">
          {QUANTIZED_V_NEEDS_FLASH_TEXT}
        </p>
      )}
      <p className="text-xs">{engineStateLine(running, changed)}</p>
      {modelPath && (
        <div className="flex items-center gap-2">
          <button type="button" className="kh-primary rounded-md px-3 py-1 text-xs" disabled={blocked || restarting} onClick={() => void restart()}>
            {restarting ? "Restarting…" : "Apply & Restart Engine"}
          </button>
          {applied && (
            <span className="text-emerald-400" aria-label="Applied">
              ✓
            </span>
          )}
        </div>
      )}
      {error && (
        <p role="alert" className="text-xs text-red-400">
          {error}
        </p>
      )}
    </div>
  );
}
