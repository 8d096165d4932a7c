// "Length" of a Mac video model: the frames the video lane will send, in
// steps of the model's frame step up to this Mac's frame limit.
import type { CreateState } from "../create_store";
import { deriveIntent } from "../store/intent";
import { useMacMemoryGb } from "../mac_lanes/use_mac_memory";
import { Slider } from "./controls";
import { macLength, macVideoFactsOf } from "./mac_video_rules";
import { panelModel } from "./panel_rules";

export function MacLength({ state, label }: { state: CreateState; label: (frames: number, fps: number) => string }) {
  const memoryGb = useMacMemoryGb(true);
  const facts = macVideoFactsOf(panelModel(state).entry);
  if (!facts) return null;
  const motion = deriveIntent(state) === "motion";
  const length = macLength(facts, state.frames, state.fps, memoryGb, motion);
  return (
    <div className="w-48">
      <Slider
        label="Length"
        min={length.min}
        max={length.max}
        step={length.step}
        value={length.value}
        format={(frames) => label(frames, length.fps)}
        onChange={(frames) => state.setFrames(macLength(facts, frames, state.fps, memoryGb, motion).value)}
      />
    </div>
  );
}
