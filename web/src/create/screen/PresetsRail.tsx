// The cloud presets beside the stage: each preset opens the preset workshop,
// and any single studio model can be opened there as a one-step preset.
import { ChevronLeft, ChevronRight } from "lucide-react";
import { useState } from "react";
import { useCloudCatalogStore } from "../../cloud/catalogue/store";
import { studioModel } from "../../cloud/catalogue/studio";
import type { CloudModel } from "../../cloud/catalogue/types";
import { CREATE_PRESETS, type CreatePreset } from "../../cloud/presets";
import { useCreateStore } from "../create_store";
import { PresetWorkshop } from "../workshop/PresetWorkshop";

export const RAIL_OPEN_WIDTH = 260;
export const RAIL_CLOSED_WIDTH = 52;
export const SINGLE_MODEL_SUMMARY = "Configure your generation below.";

/** The studio models of the catalogue: those priced by a quote. */
export function quotedModels(models: readonly CloudModel[]): CloudModel[] {
  return models.filter((model) => model.quote_required === true && !!studioModel(model.id));
}

export function singleModelPreset(model: CloudModel): CreatePreset {
  return {
    id: `model-${model.id}`,
    title: model.label,
    summary: SINGLE_MODEL_SUMMARY,
    category: "Model",
    adult: false,
    accent: "slate",
    steps: [{ model: model.id, kind: model.kind, op: "studio", title: model.label, role: studioModel(model.id)?.kind ?? model.kind }],
  };
}

export const presetPicture = (id: string) => `/create-presets/${id}.webp?v=2`;

export function PresetsRail() {
  const models = useCloudCatalogStore((s) => s.models);
  const busy = useCreateStore((s) => s.isGenerating);
  const [open, setOpen] = useState(true);
  const [active, setActive] = useState<CreatePreset | null>(null);
  const [unfinished, setUnfinished] = useState<CreatePreset | null>(null);
  const quoted = quotedModels(models);
  if (quoted.length === 0) return null;

  const close = () => {
    setUnfinished(active);
    setActive(null);
  };

  return (
    <aside
      aria-label="Presets"
      className="flex shrink-0 flex-col border-l border-black/10 dark:border-white/10"
      style={{ width: open ? RAIL_OPEN_WIDTH : RAIL_CLOSED_WIDTH }}
    >
      <button type="button" className="kh-control m-2 self-end" title={open ? "Collapse presets" : "Expand presets"} aria-label={open ? "Collapse presets" : "Expand presets"} onClick={() => setOpen(!open)}>
        {open ? <ChevronRight size={14} /> : <ChevronLeft size={14} />}
      </button>
      {open && (
        <div className="flex min-h-0 flex-1 flex-col gap-2 overflow-auto px-2 pb-2">
          <h3 className="text-sm font-medium">{`Presets · ${CREATE_PRESETS.length}`}</h3>
          {unfinished && (
            <button type="button" className="kh-control" onClick={() => setActive(unfinished)}>
              Continue
            </button>
          )}
          {CREATE_PRESETS.map((preset) => (
            <button
              key={preset.id}
              type="button"
              disabled={busy}
              onClick={() => setActive(preset)}
              className="flex gap-2 rounded-lg border border-black/10 p-1 text-left disabled:opacity-50 dark:border-white/10"
            >
              <img src={presetPicture(preset.id)} alt="" className="h-12 w-12 shrink-0 rounded object-cover" />
              <span className="min-w-0">
                <span className="block truncate text-xs font-medium">{preset.title}</span>
                <span className="block text-[11px] opacity-70">{preset.summary}</span>
              </span>
            </button>
          ))}
          <select
            aria-label="Individual cloud models"
            className="kh-control"
            value=""
            disabled={busy}
            onChange={(event) => {
              const model = quoted.find((entry) => entry.id === event.target.value);
              if (model) setActive(singleModelPreset(model));
            }}
          >
            <option value="">Individual cloud models…</option>
            {quoted.map((model) => (
              <option key={model.id} value={model.id}>
                {model.label}
              </option>
            ))}
          </select>
        </div>
      )}
      {active && <PresetWorkshop preset={active} onClose={close} />}
    </aside>
  );
}
