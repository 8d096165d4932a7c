// The quick parameters: one row under the prompt with the settings most
// runs change (quality, aspect or size, edit strength, length).
import { useEffect } from "react";
import { onMac } from "../screen/lane_facts";
import { useCreateStore, type CreateState } from "../create_store";
import { typeRow } from "../store/defaults";
import { Segmented, Slider } from "./controls";
import { MacLength } from "./MacLength";
import { macLengthLabel } from "./mac_video_rules";
import { MOTION_WORKFLOW_NOTE, useMotionRunsWorkflow } from "./workflow_slot";
import { cloudLengths, needsSource, ownSampling, panelModel, quickKind, quickRowHidden, videoRow } from "./panel_rules";
import {
  QUICK_ASPECTS,
  QUALITY_LEVELS,
  aspectSize,
  cloudLengthRepair,
  cloudLengthValues,
  localFramesLabel,
  nearestAspect,
  nearestQualityLevel,
  selectedCloudLength,
  selectedVideoFactor,
  videoSizeOptions,
  videoStepsMax,
} from "./size_math";

export const NO_CLOUD_LENGTH_TEXT = "clip length is not available for this model yet";

export function QuickParams() {
  const state = useCreateStore();
  const mac = onMac() && state.backend === "local";
  const model = panelModel(state);
  const motionWorkflow = useMotionRunsWorkflow(state.intent === "motion" && state.backend === "local", model.name, model.type);
  const lengths = state.backend === "cloud" && quickKind(state.intent) === "video" ? cloudLengths(state) : [];
  const repair = cloudLengthRepair(lengths, state.cloudFrames, state.cloudFps);

  useEffect(() => {
    if (!repair) return;
    useCreateStore.setState(repair);
  }, [repair?.cloudFrames, repair?.cloudFps]);

  if (quickRowHidden(state)) return null;
  const kind = quickKind(state.intent);
  return (
    <div className="flex flex-wrap items-end gap-4" data-testid="quick-params">
      {kind === "image" && <ImageQuick state={state} mac={mac} />}
      {kind === "audio" && !mac && <AudioQuick state={state} />}
      {kind === "video" && <VideoQuick state={state} mac={mac} lengths={lengths} motionWorkflow={motionWorkflow} />}
    </div>
  );
}

function ImageQuick({ state, mac }: { state: CreateState; mac: boolean }) {
  const model = panelModel(state);
  const showQuality = !(mac && ownSampling(model.entry));
  const level = nearestQualityLevel(state.steps, state.imageModel, state.imageModelType, state.backend);
  return (
    <>
      {showQuality && (
        <Segmented
          label="Quality"
          choices={QUALITY_LEVELS.map((value) => ({ value, label: value }))}
          value={level}
          onChange={(value) => state.setImageQuality(value)}
        />
      )}
      {!needsSource(state.intent) && (
        <Segmented
          label="Aspect"
          choices={QUICK_ASPECTS.map((a) => ({ value: a.label, label: a.label }))}
          value={nearestAspect(state.width, state.height)}
          onChange={(label) => {
            const ratio = QUICK_ASPECTS.find((a) => a.label === label)!.ratio;
            const size = aspectSize(ratio, state.imageModelType);
            state.setSize(size.width, size.height);
          }}
        />
      )}
      {state.intent === "edit" && !mac && (
        <div className="w-40">
          <Slider
            label="Edit strength"
            min={0.05}
            max={0.95}
            step={0.05}
            value={Math.min(state.denoise, 0.95)}
            format={(v) => v.toFixed(2)}
            onChange={(v) => state.setDenoise(v)}
          />
        </div>
      )}
    </>
  );
}

function AudioQuick({ state }: { state: CreateState }) {
  const max = Math.max(60, typeRow(state.imageModelType).steps);
  return (
    <div className="w-40">
      <Slider label="Quality (steps)" min={1} max={max} value={state.steps} onChange={(v) => state.setSteps(v)} />
    </div>
  );
}

function VideoQuick({ state, mac, lengths, motionWorkflow }: { state: CreateState; mac: boolean; lengths: number[]; motionWorkflow: boolean }) {
  const intent = state.intent;
  const cloud = state.backend === "cloud";
  if (mac) {
    if (intent === "lipsync") return <span className="text-xs text-neutral-400">clip length follows your voice, up to 10 seconds</span>;
    return <MacLength state={state} label={macLengthLabel} />;
  }
  if (intent === "motion" && !cloud && motionWorkflow) return <span className="text-xs text-neutral-400">{MOTION_WORKFLOW_NOTE}</span>;
  const row = videoRow(state);
  const options = videoSizeOptions(row);
  const factor = selectedVideoFactor(row, state.width, state.height);
  return (
    <>
      <div className="w-40">
        <Slider label="Quality (steps)" min={1} max={videoStepsMax(row)} value={state.steps} onChange={(v) => state.setSteps(v)} />
      </div>
      <Segmented
        label="Size"
        choices={options.map((o) => ({ value: o.factor, label: o.label }))}
        value={factor}
        onChange={(f) => {
          const option = options.find((o) => o.factor === f)!;
          state.setSize(option.width, option.height);
        }}
      />
      {cloud ? (
        lengths.length ? (
          <Segmented
            label="Length"
            choices={lengths.map((s) => ({ value: s, label: `${s}s` }))}
            value={selectedCloudLength(lengths, state.cloudFrames, state.cloudFps)}
            onChange={(s) => useCreateStore.setState(cloudLengthValues(s))}
          />
        ) : (
          <span className="text-xs text-neutral-400">{NO_CLOUD_LENGTH_TEXT}</span>
        )
      ) : intent === "lipsync" ? (
        <span className="text-xs text-neutral-400">clip length follows your voice</span>
      ) : (
        <div className="w-44">
          <Slider
            label="Frames"
            min={9}
            max={121}
            step={4}
            value={state.frames}
            format={(v) => localFramesLabel(v, state.fps)}
            onChange={(v) => state.setFrames(v)}
          />
        </div>
      )}
    </>
  );
}
