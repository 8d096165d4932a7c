// Music on a Mac: one ACE-Step run followed every 1.5 s until its track is written.
import { cancelMacMusic, generateMacMusic, macMusicProgress } from "../../mac/mac_media_runs";
import type { CreateState } from "../create_store";
import type { PromptRewrite } from "../run/hooks";
import { renderDeps } from "../run/deps";
import { addItem, LaneRefusal, progress, runLane, sessionUrl, store } from "./lane_run";
import { musicSeconds } from "./rules";

export const MUSIC_MODEL = "ACE-Step 1.5 Turbo";
export const MUSIC_POLL_MS = 1_500;
let counter = 0;

export function musicRun(state: CreateState, rewrite: PromptRewrite): Promise<void> {
  return runLane("Generation failed: ", async (run) => {
    const deps = renderDeps();
    if (!rewrite.prompt.trim()) throw new LaneRefusal("Describe the track first. Genre, mood, tempo…");
    if (!state.audioModelList.length) throw new LaneRefusal("The music engine is not installed on this Mac. Get ACE-Step 1.5 in the Model Manager, under Music.");
    const seconds = musicSeconds(state.musicDuration);
    store().setProgressPhase("loading-model");
    progress(0, "Starting the music engine...");
    if (state.prompt.trim()) store().addToPromptHistory(state.prompt);
    await run.freeMemory(0);
    store().setProgressPhase("sampling");
    counter += 1;
    const id = "music-" + deps.now() + "-" + counter;
    const values: { prompt: string; lyrics?: string; seconds: number; seed?: number; run: string } = { prompt: rewrite.prompt, seconds, run: id };
    if (state.musicLyrics.trim()) values.lyrics = state.musicLyrics;
    if (state.seed >= 0) values.seed = state.seed;
    await generateMacMusic(values);
    const began = deps.now();
    for (;;) {
      await deps.wait(MUSIC_POLL_MS);
      if (run.signal.aborted) {
        await cancelMacMusic(id).catch(() => undefined);
        return;
      }
      const answer = await macMusicProgress().catch(() => null);
      if (!answer || (answer.run && answer.run !== id)) continue;
      if (answer.status === "cancelled") return;
      if (answer.status === "error") throw new Error(answer.error || "The music engine stopped without a track.");
      if (answer.status === "complete") {
        const output = String(answer.output ?? "");
        const url = await sessionUrl(output, "audio/wav");
        addItem({
          type: "audio",
          filename: "",
          subfolder: "",
          ...(url ? { dataUrl: url } : {}),
          localPath: output,
          model: MUSIC_MODEL,
          modelType: "ace",
          prompt: rewrite.prompt,
          seed: Number(answer.seed ?? state.seed),
          steps: Number(answer.steps ?? 0),
          cfgScale: 0,
          sampler: "",
          scheduler: "",
          width: 0,
          height: 0,
          intent: state.intent,
        });
        store().setProgressPhase("complete");
        progress(100, "Complete!");
        return;
      }
      const secs = Math.floor((deps.now() - began) / 1000);
      const phase = answer.phase || "Making the track";
      const detail = answer.steps ? ", step " + answer.step + " of " + answer.steps : answer.detail ? ": " + answer.detail : "";
      progress(Math.min(99, Number(answer.percent ?? 0)), phase + detail + " (" + secs + "s)");
    }
  });
}
