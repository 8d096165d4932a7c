// The "Expert" section: sampler and scheduler, denoise or edit strength,
// the mask feather, the LoRA stack, the VAE, CLIP skip and the Qwen3-VL
// text-encoder choice. Its open state lives in the store.
import { onMac } from "../screen/lane_facts";
import type { CreateState } from "../create_store";
import { Section, Segmented, Slider } from "./controls";
import { LoraStack } from "./LoraStack";
import type { MacLoraModel } from "./lora_rules";
import { FALLBACK_SAMPLERS, FALLBACK_SCHEDULERS, panelModel, qwenEncoderVariants, selectedEncoder, type PanelSections } from "./panel_rules";
import type { PanelLists } from "./panel_lists";

export const SAMPLER_HELP = "The algorithm that turns noise into your image. dpmpp_2m / euler are safe all-rounders.";
export const SCHEDULER_HELP = "How the denoise steps are spaced. karras is a good default for SDXL; simple for FLUX.";
export const VAE_HELP = "Override the checkpoint's built-in VAE. 'auto' lets the checkpoint decide.";
export const ENCODER_HELP =
  "Part of the image model: it reads your prompt for Qwen-Image 2.1 on every run. Improve my prompt is a separate step that rewrites the prompt before this. The No Filter edition has its refusal direction removed by the community (Heretic). The image model is the same.";

function Select({ label, value, options, help, onChange }: { label: string; value: string; options: readonly string[]; help?: string; onChange: (v: string) => void }) {
  const list = options.includes(value) || !value ? options : [value, ...options];
  return (
    <label className="flex flex-col gap-1 text-sm" title={help}>
      {label}
      <select className="kh-control w-full" value={value} onChange={(event) => onChange(event.target.value)}>
        {list.map((option) => (
          <option key={option} value={option}>
            {option}
          </option>
        ))}
      </select>
      {help && <span className="text-xs text-neutral-400">{help}</span>}
    </label>
  );
}

function macLoraModel(state: CreateState): MacLoraModel {
  const model = panelModel(state);
  if (state.mode === "video") return model.type === "wan" || model.type === "wan22" ? "wan" : "ltx";
  return model.type === "qwenimage" ? "qwen-image" : "other";
}

export function ExpertSection({ state, sections, lists }: { state: CreateState; sections: PanelSections; lists: PanelLists }) {
  const mac = onMac() && state.backend === "local";
  const model = panelModel(state);
  const variants = qwenEncoderVariants(state.textEncoderList);
  const showEncoder = sections.vae && model.type === "qwenimage" && !!variants.official && !!variants.unfiltered;
  return (
    <Section title="Expert" open={state.expertOpen} onToggle={(v) => state.setExpertOpen(v)}>
      {sections.samplers && (
        <>
          <Select
            label="Sampler"
            value={state.sampler}
            options={lists.samplerList.length ? lists.samplerList : FALLBACK_SAMPLERS}
            help={SAMPLER_HELP}
            onChange={(v) => state.setSampler(v)}
          />
          <Select
            label="Scheduler"
            value={state.scheduler}
            options={lists.schedulerList.length ? lists.schedulerList : FALLBACK_SCHEDULERS}
            help={SCHEDULER_HELP}
            onChange={(v) => state.setScheduler(v)}
          />
        </>
      )}
      {sections.denoise === "Denoise (raw)" && (
        <Slider label="Denoise (raw)" min={0.05} max={1} step={0.05} value={state.denoise} format={(v) => v.toFixed(2)} onChange={(v) => state.setDenoise(v)} />
      )}
      {sections.denoise === "Edit strength" && (
        <Slider label="Edit strength" min={0.05} max={1} step={0.05} value={state.editStrength} format={(v) => v.toFixed(2)} onChange={(v) => state.setEditStrength(v)} />
      )}
      {sections.maskFeather && <Slider label="Mask edge feather" min={0} max={64} unit="px" value={state.growMaskBy} onChange={(v) => state.setGrowMaskBy(v)} />}
      {sections.loraStack && (
        <LoraStack
          loraList={lists.loraList}
          refreshModelLists={lists.refreshModelLists}
          modelType={model.type}
          mac={mac}
          loraKeys={lists.loraKeys}
          loraAlpha={lists.loraAlpha}
          macModel={macLoraModel(state)}
        />
      )}
      {sections.vae && (
        <>
          <Select label="VAE" value={state.selectedVae} options={lists.vaeList.length ? lists.vaeList : ["auto"]} help={VAE_HELP} onChange={(v) => state.setSelectedVae(v)} />
          <Slider label="Skip CLIP layers" min={0} max={12} value={state.clipSkip} onChange={(v) => state.setClipSkip(v)} />
        </>
      )}
      {showEncoder && (
        <div className="flex flex-col gap-1" title={ENCODER_HELP}>
          <Segmented
            label="Text encoder"
            choices={[
              { value: "official", label: "Qwen3-VL 8B" },
              { value: "unfiltered", label: "Qwen3-VL 8B, No Filter" },
            ]}
            value={selectedEncoder(state.qwenTextEncoder, variants)}
            onChange={(v) => state.setQwenTextEncoder(v)}
          />
          <p className="text-xs text-neutral-400">{ENCODER_HELP}</p>
        </div>
      )}
    </Section>
  );
}
