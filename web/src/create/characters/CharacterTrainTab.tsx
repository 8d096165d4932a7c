// The train tab's controls above the prompt: on the local lane the trainer's
// setup, its base files and, once ready, the trigger word, steps, memory
// preset and the card advice; on the cloud lane the trigger word and count.
import { ModelManagerLink } from "../../model_manager/ModelManagerLink";
import { useCallback, useEffect, useState } from "react";
import { getGpuMemoryGb } from "../../backends/ollama/machine";
import { backendCall } from "../../bridge/backend";
import { isMacOS } from "../../bridge/shell";
import { thrownText } from "../../comfy/thrown_text";
import { Modal, ModalActions, ModalButton } from "../../ui/Modal";
import { formatBytes } from "../../ui/format";
import { useCreateStore } from "../create_store";
import { TRAINER_ASK_FAILED_TEXT, baseDownloadState, fetchTrainerState, startBaseDownloads, startTrainerInstall, type TrainerState } from "./trainer_setup";
import {
  EXAMPLE_TRIGGER,
  LOW_VRAM_NOTE,
  STEP_PRESETS,
  TRAINER_SAMPLE_FOLDER,
  VRAM_PRESETS,
  cardAdvice,
  folderHelpText,
  photoCountText,
  stepPresetLabel,
  trainHintText,
  trainingTimeText,
} from "./train_rules";

const POLL_MS = 2_000;

function TriggerWordField() {
  const trigger = useCreateStore((s) => s.triggerWord);
  return (
    <input
      className="rounded bg-white/5 px-2 py-1 text-sm"
      aria-label="Trigger word"
      placeholder={`Trigger word, e.g. ${EXAMPLE_TRIGGER}`}
      maxLength={30}
      value={trigger}
      onChange={(e) => useCreateStore.getState().setTriggerWord(e.target.value)}
    />
  );
}

function PhotoCount() {
  const backend = useCreateStore((s) => s.backend);
  const count = useCreateStore((s) => s.trainImages.length);
  return <span className="text-xs opacity-70">{photoCountText(count, backend)}</span>;
}

function StepPresets() {
  const steps = useCreateStore((s) => s.trainSteps);
  return (
    <div className="flex gap-1" role="group" aria-label="Training steps">
      {STEP_PRESETS.map((preset) => (
        <button
          key={preset.label}
          type="button"
          aria-pressed={steps === preset.steps}
          className={`rounded px-2 py-1 text-xs ${steps === preset.steps ? "bg-white/20" : "bg-white/5"}`}
          onClick={() => useCreateStore.getState().setTrainSteps(preset.steps)}
        >
          {stepPresetLabel(preset)}
        </button>
      ))}
    </div>
  );
}

function VramPresets() {
  const preset = useCreateStore((s) => s.trainVramPreset);
  return (
    <div className="flex gap-1" role="group" aria-label="Memory use">
      {VRAM_PRESETS.map((option) => (
        <button
          key={option.value}
          type="button"
          aria-pressed={preset === option.value}
          className={`rounded px-2 py-1 text-xs ${preset === option.value ? "bg-white/20" : "bg-white/5"}`}
          onClick={() => useCreateStore.getState().setTrainVramPreset(option.value)}
        >
          {option.label}
        </button>
      ))}
    </div>
  );
}

function CardAdvice() {
  const preset = useCreateStore((s) => s.trainVramPreset);
  const [vramMb, setVramMb] = useState(0);
  useEffect(() => {
    let live = true;
    void getGpuMemoryGb().then((gb) => live && setVramMb(Math.round(gb * 1024)));
    return () => {
      live = false;
    };
  }, []);
  const advice = cardAdvice(vramMb, preset);
  return (
    <>
      {preset === "low-vram" && <p className="text-xs opacity-70">{LOW_VRAM_NOTE}</p>}
      {advice && (
        <p className="text-xs text-amber-300">
          {advice.text}{" "}
          {advice.offerLowVram && (
            <button type="button" className="underline" onClick={() => useCreateStore.getState().setTrainVramPreset("low-vram")}>
              Use Low VRAM
            </button>
          )}
        </p>
      )}
    </>
  );
}

function SetupTrainer({ state, onChanged }: { state: TrainerState; onChanged: () => void }) {
  const [folder, setFolder] = useState(state.customized ? state.root : (state.suggestedRoot ?? ""));
  const [running, setRunning] = useState(state.install.status === "installing" || state.install.status === "running");
  const [line, setLine] = useState<string | null>(null);
  const [error, setError] = useState<string | null>(null);
  useEffect(() => {
    if (!running) return;
    const timer = setInterval(() => {
      void fetchTrainerState()
        .then((next) => {
          const logs = next.install.logs;
          if (logs.length) setLine(logs[logs.length - 1]);
          if (next.install.status !== "installing" && next.install.status !== "running") {
            setRunning(false);
            if (next.install.status === "error") setError(logs[logs.length - 1] || "Install could not start.");
            onChanged();
          }
        })
        .catch(() => undefined);
    }, POLL_MS);
    return () => clearInterval(timer);
  }, [running, onChanged]);
  const start = async () => {
    setError(null);
    setLine("Setting up the trainer...");
    setRunning(true);
    const failure = await startTrainerInstall(folder);
    if (failure) {
      setRunning(false);
      setLine(null);
      setError(failure);
    }
  };
  return (
    <div className="flex flex-col gap-2 text-sm">
      <p>Trains fully on your GPU. One time setup, about 3 GB.</p>
      <input
        className="rounded bg-white/5 px-2 py-1 text-xs"
        aria-label="Trainer folder"
        placeholder={`e.g. ${TRAINER_SAMPLE_FOLDER}`}
        value={folder}
        disabled={running}
        onChange={(e) => setFolder(e.target.value)}
      />
      <p className="text-xs opacity-60">{folderHelpText({ value: folder, customized: state.customized, root: state.root, suggested: state.suggestedRoot })}</p>
      <button type="button" className="kh-primary self-start rounded px-3 py-1" disabled={running} onClick={() => void start()}>
        {running ? "Setting up…" : "Set up trainer"}
      </button>
      {line && running && <p className="text-xs opacity-70">{line}</p>}
      {error && <p className="text-xs text-red-400">{error}</p>}
    </div>
  );
}

function BaseFiles({ state, onChanged }: { state: TrainerState; onChanged: () => void }) {
  const total = state.missingBases.reduce((sum, base) => sum + base.bytes, 0);
  const [running, setRunning] = useState(false);
  const [status, setStatus] = useState<string | null>(null);
  const [error, setError] = useState<string | null>(null);
  useEffect(() => {
    if (!running) return;
    const timer = setInterval(() => {
      const shown = baseDownloadState(state.missingBases);
      if (shown.error) {
        setRunning(false);
        setError(shown.error);
        return;
      }
      setStatus(`Downloading base files (${shown.percent}% of ${formatBytes(total)})...`);
      if (shown.percent >= 100) {
        setRunning(false);
        onChanged();
      }
    }, POLL_MS);
    return () => clearInterval(timer);
  }, [running, state.missingBases, total, onChanged]);
  const start = async () => {
    setError(null);
    setStatus("Starting the downloads...");
    setRunning(true);
    const failure = await startBaseDownloads(state.missingBases);
    if (failure) {
      setRunning(false);
      setStatus(null);
      setError(failure);
    }
  };
  return (
    <div className="flex flex-col gap-2 text-sm">
      <p>{formatBytes(total)}</p>
      <button type="button" className="kh-primary self-start rounded px-3 py-1" disabled={running} onClick={() => void start()}>
        {running ? "Downloading…" : "Download base files"}
      </button>
      <p className="text-xs opacity-60">Goes to your configured model folder (Settings, ComfyUI).</p>
      {status && running && <p className="text-xs opacity-70">{status}</p>}
      {error && <p className="text-xs text-red-400">{error}</p>}
    </div>
  );
}

function ReinstallTrainer({ onChanged }: { onChanged: () => void }) {
  const [open, setOpen] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const confirm = async () => {
    setOpen(false);
    const failure = await startTrainerInstall("");
    if (failure) setError(failure);
    onChanged();
  };
  return (
    <>
      <button type="button" className="self-start text-xs underline opacity-70" onClick={() => setOpen(true)}>
        Reinstall trainer
      </button>
      {error && <p className="text-xs text-red-400">{error}</p>}
      <Modal open={open} onClose={() => setOpen(false)} title="Reinstall the trainer?">
        <p className="text-sm">
          PyTorch and musubi-tuner are downloaded and installed again, about 3 GB. Your photos and the base models stay where they are.
        </p>
        <ModalActions>
          <ModalButton onClick={() => setOpen(false)}>Cancel</ModalButton>
          <ModalButton variant="primary" onClick={() => void confirm()}>
            Reinstall trainer
          </ModalButton>
        </ModalActions>
      </Modal>
    </>
  );
}

function LocalTrainer() {
  const steps = useCreateStore((s) => s.trainSteps);
  const preset = useCreateStore((s) => s.trainVramPreset);
  const [state, setState] = useState<TrainerState | null>(null);
  const [failed, setFailed] = useState(false);
  const refresh = useCallback(() => {
    void fetchTrainerState()
      .then((next) => {
        setState(next);
        setFailed(false);
      })
      .catch((error: unknown) => {
        console.warn("[characters] asking the trainer failed", thrownText(error));
        setFailed(true);
      });
  }, []);
  useEffect(refresh, [refresh]);
  if (failed) return <p className="text-sm">{TRAINER_ASK_FAILED_TEXT}</p>;
  if (!state) return <p className="text-sm opacity-70">Checking the local trainer…</p>;
  if (!state.envReady) return <SetupTrainer state={state} onChanged={refresh} />;
  if (!state.basesReady) return <BaseFiles state={state} onChanged={refresh} />;
  return (
    <div className="flex flex-col gap-2" data-testid="character-train-ready">
      <div className="flex flex-wrap items-center gap-2">
        <TriggerWordField />
        <StepPresets />
        <VramPresets />
        <PhotoCount />
      </div>
      <p className="text-xs opacity-70">{trainHintText(trainingTimeText(steps, preset))}</p>
      <CardAdvice />
      <ReinstallTrainer onChanged={refresh} />
    </div>
  );
}

const MAC_NEEDS_ZIMAGE_TEXT = "Training a character on this Mac needs Z-Image Turbo. Install it in the Model Manager first, then come back here.";

function MacTrainer() {
  const [answer, setAnswer] = useState<Record<string, unknown> | null>(null);
  const [failed, setFailed] = useState(false);
  useEffect(() => {
    void backendCall("mlx_train_status", { args: {} })
      .then((a) => setAnswer((a ?? {}) as Record<string, unknown>))
      .catch(() => setFailed(true));
  }, []);
  if (failed) return <p className="text-sm">{TRAINER_ASK_FAILED_TEXT}</p>;
  if (!answer) return <p className="text-sm opacity-70">Checking the local trainer…</p>;
  const refusal = typeof answer.memoryError === "string" ? answer.memoryError : answer.modelReady === false ? MAC_NEEDS_ZIMAGE_TEXT : null;
  if (refusal) {
    return (
      <p className="text-sm">
        {refusal} <ModelManagerLink text={refusal} />
      </p>
    );
  }
  return (
    <div className="flex flex-col gap-2">
      <div className="flex flex-wrap items-center gap-2">
        <TriggerWordField />
        <StepPresets />
        <PhotoCount />
      </div>
      {typeof answer.timeHint === "string" && <p className="text-xs opacity-70">{answer.timeHint}</p>}
      <button type="button" className="self-start text-xs underline" onClick={() => void backendCall("mlx_loras_open_folder", { args: {} }).catch(() => undefined)}>
        Open the LoRA folder
      </button>
    </div>
  );
}

export function CharacterTrainTab() {
  const backend = useCreateStore((s) => s.backend);
  if (backend === "cloud") {
    return (
      <div className="flex flex-wrap items-center gap-2">
        <TriggerWordField />
        <PhotoCount />
      </div>
    );
  }
  return isMacOS() ? <MacTrainer /> : <LocalTrainer />;
}
