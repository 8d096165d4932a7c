// The "Quality" section: steps, guidance, the size with its presets and
// ratio buttons, and native HiRes with its preview or the reason it fails.
import { FlipHorizontal2 } from "lucide-react";
import { useState } from "react";
import { onMac } from "../screen/lane_facts";
import { deriveIntent, type CreateState } from "../create_store";
import type { MacVideoFacts } from "../store/types";
import { nativeHiresPreview } from "../imported/native_hires";
import { NumberField, Section, Segmented, Slider, Switch } from "./controls";
import { macEditCanvasText, macGridText, macHiresPreview, macSizeGrid, macStepsMax } from "./mac_video_rules";
import type { PanelSections } from "./panel_rules";
import { PANEL_RATIOS, VIDEO_PRESETS, presetMatches, presetSize, ratioSize } from "./size_math";

const SIZE_RANGE = { min: 64, max: 4096, step: 64 };
const HIRES_METHODS = ["nearest-exact", "bislerp", "bicubic", "bilinear", "area"];
export const HIRES_METHOD_HELP =
  "Nearest-exact is the default and preserves hard edges. Bicubic and bilinear provide smoother interpolation; bislerp gives softer latent blending.";

export function QualitySection({ state, sections }: { state: CreateState; sections: PanelSections }) {
  const [open, setOpen] = useState(true);
  const mac = onMac() && state.backend === "local";
  return (
    <Section
      title="Quality"
      open={open}
      onToggle={setOpen}
      action={
        <button type="button" className="rounded px-2 py-0.5 text-xs hover:bg-white/10" onClick={() => state.resetParamsToModelDefaults()}>
          Reset to model defaults
        </button>
      }
    >
      {sections.steps && <Slider label="Steps" min={1} max={sections.macVideo ? macStepsMax(sections.macVideo) : 60} value={state.steps} onChange={(v) => state.setSteps(v)} />}
      {sections.cfg && (
        <Slider label={sections.cfgLabel} min={0} max={30} step={0.5} value={state.cfgScale} format={(v) => v.toFixed(1)} onChange={(v) => state.setCfgScale(v)} />
      )}
      {sections.size && <SizeFields state={state} presets={sections.videoPresets} macVideo={sections.macVideo} />}
      {sections.size && mac && deriveIntent(state) === "edit" && <MacEditCanvasNote state={state} />}
      {sections.nativeHires && <NativeHires state={state} mac={mac} />}
    </Section>
  );
}

function MacEditCanvasNote({ state }: { state: CreateState }) {
  const text = macEditCanvasText(state.source ?? state);
  return text ? <p className="text-xs text-neutral-400">{text}</p> : null;
}

function SizeFields({ state, presets, macVideo }: { state: CreateState; presets: boolean; macVideo: MacVideoFacts | null }) {
  const { width, height } = state;
  const grid = macSizeGrid(macVideo);
  const range = grid ? { min: grid.min, max: grid.max, step: grid.grid } : SIZE_RANGE;
  const gridText = macVideo ? macGridText(macVideo, { width, height }) : null;
  return (
    <div className="flex flex-col gap-2">
      <div className="grid grid-cols-2 gap-2">
        <NumberField label="Width" unit="px" value={width} range={range} onChange={(v) => state.setSize(v, state.height)} />
        <NumberField label="Height" unit="px" value={height} range={range} onChange={(v) => state.setSize(state.width, v)} />
      </div>
      {gridText && (
        <p className="text-xs text-neutral-400" data-testid="mac-size-grid">
          {gridText}
        </p>
      )}
      <div className="flex flex-wrap gap-1 text-xs">
        {presets &&
          VIDEO_PRESETS.map((preset) => (
            <button
              key={preset.label}
              type="button"
              aria-pressed={presetMatches(preset, width, height)}
              className={`rounded px-2 py-0.5 ${presetMatches(preset, width, height) ? "bg-blue-600 text-white" : "bg-neutral-800 hover:bg-neutral-700"}`}
              onClick={() => {
                const size = presetSize(preset, width, height);
                state.setSize(size.width, size.height);
              }}
            >
              {preset.label}
            </button>
          ))}
        <button
          type="button"
          title="Swap portrait and landscape"
          aria-label="flip"
          className="flex items-center gap-1 rounded bg-neutral-800 px-2 py-0.5 hover:bg-neutral-700"
          onClick={() => state.setSize(height, width)}
        >
          <FlipHorizontal2 size={12} /> flip
        </button>
        {PANEL_RATIOS.map((ratio) => (
          <button
            key={ratio.label}
            type="button"
            className="rounded bg-neutral-800 px-2 py-0.5 hover:bg-neutral-700"
            onClick={() => {
              const size = ratioSize(width, height, ratio.a, ratio.b);
              state.setSize(size.width, size.height);
            }}
          >
            {ratio.label}
          </button>
        ))}
      </div>
    </div>
  );
}

function NativeHires({ state, mac }: { state: CreateState; mac: boolean }) {
  const preview = mac
    ? macHiresPreview(state)
    : nativeHiresPreview({
        baseWidth: state.width,
        baseHeight: state.height,
        scale: state.hiresScale,
        denoise: state.hiresDenoise,
        steps: state.hiresSteps,
        upscaleMethod: state.hiresUpscaleMethod,
      });
  return (
    <div className="flex flex-col gap-2 rounded border border-white/10 p-2">
      <Switch
        label="Native HiRes"
        line={mac ? "A second pass over the picture at a larger size" : "Latent upscale plus a native refinement pass"}
        on={state.hiresFixEnabled}
        onChange={(v) => state.setHiresFixEnabled(v)}
      />
      {state.hiresFixEnabled && (
        <>
          {preview.ok ? (
            <p className="text-xs tabular-nums text-neutral-300" data-testid="hires-preview">
              {state.width}×{state.height} → {preview.width}×{preview.height}
            </p>
          ) : (
            <p className="text-xs text-amber-400" role="status">
              {preview.reason}
            </p>
          )}
          <Slider label="Upscale" min={1.1} max={3} step={0.1} value={state.hiresScale} format={(v) => `${v.toFixed(1)}×`} onChange={(v) => state.setHiresScale(v)} />
          <Slider label="HiRes steps" min={1} max={40} value={state.hiresSteps} onChange={(v) => state.setHiresSteps(v)} />
          <Slider
            label="HiRes denoise"
            min={0.05}
            max={1}
            step={0.05}
            value={state.hiresDenoise}
            format={(v) => v.toFixed(2)}
            onChange={(v) => state.setHiresDenoise(v)}
          />
          {!mac && (
            <div className="flex flex-col gap-1" title={HIRES_METHOD_HELP}>
              <Segmented
                label="Latent upscale method"
                choices={HIRES_METHODS.map((m) => ({ value: m, label: m }))}
                value={state.hiresUpscaleMethod}
                onChange={(v) => state.setHiresUpscaleMethod(v)}
              />
              <p className="text-xs text-neutral-400">{HIRES_METHOD_HELP}</p>
            </div>
          )}
        </>
      )}
    </div>
  );
}
