// The "Output" section: seed, transparency, batch size, the shots of a
// multi-shot video, and the frames and FPS of a video.
import { useState } from "react";
import { frameRule, snapFrames, wanLengthWarning, type CreateState } from "../create_store";
import { NumberField, Section, Slider, Switch } from "./controls";
import { MacLength } from "./MacLength";
import { macFixedSizeText, macPanelLengthLabel } from "./mac_video_rules";
import type { MacVideoFacts } from "../store/types";
import { panelModel, type PanelSections } from "./panel_rules";

const SHOT_LABELS = ["Shot 2", "Shot 3", "Shot 4"];

export function OutputSection({ state, sections }: { state: CreateState; sections: PanelSections }) {
  const [open, setOpen] = useState(true);
  const videoType = panelModel(state).type;
  const rule = frameRule(videoType);
  const shownFrames = snapFrames(state.frames, rule);
  const warning = wanLengthWarning(videoType, shownFrames);
  return (
    <Section title="Output" open={open} onToggle={setOpen}>
      <NumberField label="Seed (−1 = random)" value={state.seed} range={{ min: -1, max: 2147483646 }} onChange={(v) => state.setSeed(v)}>
        <button type="button" className="kh-control" onClick={() => state.setSeed(-1)}>
          Randomize
        </button>
      </NumberField>
      {sections.transparent && (
        <Switch
          label="Transparent background"
          line="Saves a PNG with a see-through background"
          on={state.transparentBackground}
          onChange={(v) => state.setTransparentBackground(v)}
        />
      )}
      {sections.batch && <Slider label="Batch size" min={1} max={8} value={state.batchSize} onChange={(v) => state.setBatchSize(v)} />}
      {sections.shots && (
        <div className="flex flex-col gap-2">
          <Slider label="Shots" min={1} max={4} value={1 + state.videoShots.length} onChange={(v) => state.setVideoShotCount(v)} />
          {state.videoShots.map((shot, i) => (
            <label key={SHOT_LABELS[i]} className="flex flex-col gap-1 text-sm">
              {SHOT_LABELS[i]}
              <textarea
                rows={2}
                maxLength={400}
                className="kh-control w-full"
                placeholder="Describe the next shot…"
                value={shot}
                onChange={(event) => state.setVideoShot(i, event.target.value)}
              />
            </label>
          ))}
          <p className="text-xs text-neutral-400">
            {state.videoShots.length === 0
              ? "One shot. Add more to cut between shots in one clip."
              : "Shot 1 is your prompt. Describe the same person the same way in every shot. More shots need a longer clip."}
          </p>
        </div>
      )}
      {sections.macLength && <MacLength state={state} label={macPanelLengthLabel} />}
      {sections.macLength && sections.macVideo && <MacFixedSize facts={sections.macVideo} />}
      {sections.frames && (
        <>
          <Slider label="Frames" min={rule.min} max={rule.max} step={rule.step} value={shownFrames} onChange={(v) => state.setFrames(snapFrames(v, rule))} />
          <Slider label="FPS" min={1} max={60} value={state.fps} onChange={(v) => state.setFps(v)} />
          {warning && <p className="text-xs text-amber-400">{warning}</p>}
        </>
      )}
    </Section>
  );
}

function MacFixedSize({ facts }: { facts: MacVideoFacts }) {
  const text = macFixedSizeText(facts);
  return text ? <p className="text-xs text-neutral-400">{text}</p> : null;
}
