// The local training run behind Create when the character mode is on its
// train tab: the set staged with captions, the card freed, the trainer
// started and watched every 3 s until the character is ready, and the chat
// models given back whatever happens.
import { backendCall } from "../../bridge/backend";
import { isMacOS } from "../../bridge/shell";
import { thrownText } from "../../comfy/thrown_text";
import { emptyEvicted, evictChatBackendsForRender, restoreChatBackendsAfterRender, type EvictedBackends } from "../../handoff";
import { abortableWait } from "../../utils/abortable_wait";
import { useCreateStore, type CreateState } from "../create_store";
import { PHOTO_LIMIT, hasPhotoData, trainPhotoProblem, trainingCaption } from "./train_rules";

export const STATUS_EVERY_MS = 3_000;
export const CANCEL_RESENDS = 20;
const FAILED_READS_TOLERATED = 3;

export interface TrainerStatus {
  status?: string;
  phase?: string;
  logs?: string[];
  step?: number;
  totalSteps?: number;
}

/** The trainer operations, local or on a Mac, and what the run needs around them. */
export interface TrainingDeps {
  isMac(): boolean;
  clearSet(setId: string): Promise<unknown>;
  stagePhoto(setId: string, filename: string, bytes: Uint8Array, caption: string): Promise<unknown>;
  start(setId: string, trigger: string, steps: number, preset: string): Promise<unknown>;
  status(): Promise<TrainerStatus>;
  cancel(): Promise<unknown>;
  evict(): Promise<EvictedBackends>;
  restore(evicted: EvictedBackends): Promise<unknown>;
  wait(ms: number): Promise<void>;
}

const macArgs = (value: Record<string, unknown>) => ({ args: value });

const realDeps: TrainingDeps = {
  isMac: isMacOS,
  clearSet: (setId) => (isMacOS() ? backendCall("mlx_train_clear", { args: { setId } }) : backendCall("clear_training_set", { setId })),
  stagePhoto: (setId, filename, fileBytes, caption) =>
    isMacOS()
      ? backendCall("mlx_train_stage", macArgs({ setId, filename, fileBytes, caption }))
      : backendCall("stage_training_image", { setId, filename, fileBytes, caption }),
  start: (setId, trigger, steps, preset) =>
    isMacOS()
      ? backendCall("mlx_train_start", macArgs({ setId, name: trigger, triggerWord: trigger, steps, preset }))
      : backendCall("start_character_training", { setId, name: trigger, triggerWord: trigger, steps, preset }),
  status: async () => ((isMacOS() ? await backendCall("mlx_train_progress", { args: {} }) : await backendCall("character_training_status")) ?? {}) as TrainerStatus,
  cancel: () => (isMacOS() ? backendCall("mlx_train_cancel", { args: {} }) : backendCall("cancel_character_training")),
  evict: () => evictChatBackendsForRender(),
  restore: (evicted) => restoreChatBackendsAfterRender(evicted),
  wait: (ms) => abortableWait(ms),
};

let deps: TrainingDeps = realDeps;

/** For tests and for the provider: replaces some collaborators (none restores them all). */
export function setTrainingDeps(patch?: Partial<TrainingDeps>): void {
  deps = patch ? { ...realDeps, ...patch } : realDeps;
}

interface TrainingRun {
  cancelled: boolean;
}

let current: TrainingRun | null = null;

const store = () => useCreateStore.getState();
const progress = (value: number, text: string) => store().setProgress(value, text);

/** Stops the training run in flight, if any: the trainer is told at once and again while it still runs. */
export function cancelTraining(): void {
  const run = current;
  if (!run || run.cancelled) return;
  run.cancelled = true;
  void deps.cancel().catch(() => undefined);
}

export function isTrainingRunning(): boolean {
  return current !== null;
}

async function photoBytes(photo: { blob?: Blob | null; url: string }): Promise<Uint8Array> {
  const blob = photo.blob ?? (await (await fetch(photo.url)).blob());
  return new Uint8Array(await blob.arrayBuffer());
}

/** The line under the bar while the trainer runs, with the bar value. */
export function runningProgress(status: TrainerStatus): { value: number; text: string } {
  const step = Number(status.step) || 0;
  const total = Number(status.totalSteps) || 0;
  if (total > 0) return { value: Math.min(95, 10 + Math.round((step / total) * 85)), text: `Training ${step}/${total}...` };
  const logs = status.logs ?? [];
  const last = logs.length ? logs[logs.length - 1] : "";
  const text = status.phase?.trim() || (/^Step \d\/4/.test(last) ? last : "") || "Preparing training data...";
  return { value: 10, text };
}

/** The error shown for a run that ended with anything but complete or cancelled. */
export function trainingFailedText(status: TrainerStatus): string {
  const logs = (status.logs ?? []).filter((line) => line.trim());
  const detail = logs.length ? logs.slice(-8).join("\n") : (status.phase ?? "").trim();
  return detail ? `Training failed.\n${detail}` : "Training failed.";
}

async function stage(run: TrainingRun, state: CreateState, setId: string): Promise<void> {
  const photos = state.trainImages.filter(hasPhotoData);
  await deps.clearSet(setId);
  let staged = 0;
  progress(2, `Staging photos (0/${photos.length})...`);
  for (const photo of photos) {
    if (run.cancelled) return;
    await deps.stagePhoto(setId, photo.name, await photoBytes(photo), trainingCaption(setId, state.trainCaptions[photo.name] ?? ""));
    staged += 1;
    progress(2 + Math.round((staged / photos.length) * 5), `Staging photos (${staged}/${photos.length})...`);
  }
}

async function watch(run: TrainingRun): Promise<void> {
  let resends = 0;
  let failedReads = 0;
  for (;;) {
    await deps.wait(STATUS_EVERY_MS);
    // Switched off from outside without a cancel: stop watching.
    if (!run.cancelled && !store().isGenerating) return;
    let status: TrainerStatus;
    try {
      status = await deps.status();
      failedReads = 0;
    } catch (error) {
      failedReads += 1;
      if (run.cancelled || failedReads <= FAILED_READS_TOLERATED) continue;
      store().setError(`Training failed.\n${thrownText(error)}`);
      return;
    }
    const state = status.status ?? "";
    if (run.cancelled) {
      if (state !== "running" || resends >= CANCEL_RESENDS) return;
      resends += 1;
      await deps.cancel().catch(() => undefined);
      continue;
    }
    if (state === "running") {
      const shown = runningProgress(status);
      progress(shown.value, shown.text);
      continue;
    }
    if (state === "complete") {
      progress(100, "Character ready!");
      // The provider reloads the LoRA and character lists on this bump.
      store().bumpCharactersVersion();
      store().setCharacterTab("use");
      return;
    }
    if (state === "cancelled") return;
    store().setError(trainingFailedText(status));
    return;
  }
}

/** Runs a local training for the store's photos; false on the cloud lane, where the cloud trains. */
export async function startTraining(state: CreateState): Promise<boolean> {
  if (state.backend === "cloud") return false;
  const trigger = state.triggerWord.trim();
  const problem = trainPhotoProblem(trigger, state.trainImages, PHOTO_LIMIT.local);
  if (problem) {
    store().setError(problem);
    return true;
  }
  if (current) return true;
  const run: TrainingRun = { cancelled: false };
  current = run;
  let evicted: EvictedBackends | null = null;
  store().setError(null);
  store().setIsGenerating(true);
  try {
    await stage(run, state, trigger);
    if (run.cancelled) return true;
    // The Mac frees its shared memory the way its render lanes do.
    progress(7, deps.isMac() ? "Freeing memory..." : "Freeing the card for training (the local chat model pauses until the run ends)...");
    evicted = await deps.evict().catch((error: unknown) => {
      console.warn("[characters] freeing memory failed", error);
      return null;
    });
    if (run.cancelled) return true;
    progress(8, "Starting the training run...");
    try {
      await deps.start(trigger, trigger, state.trainSteps, state.trainVramPreset);
    } catch (error) {
      store().setError(thrownText(error) || "Training could not start.");
      return true;
    }
    await watch(run);
  } catch (error) {
    if (!run.cancelled) store().setError(`Training failed.\n${thrownText(error)}`);
  } finally {
    if (current === run) current = null;
    store().setIsGenerating(false);
    progress(0, "");
    void deps.restore(evicted ?? emptyEvicted()).catch((error: unknown) => console.warn("[characters] giving the chat models back failed", error));
  }
  return true;
}
