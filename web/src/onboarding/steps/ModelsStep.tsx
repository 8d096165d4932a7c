// The model step: pick a model Ollama already has, or install starters for
// the chosen engine.
import { Check } from "lucide-react";
import { useEffect, useMemo, useState } from "react";
import { getGpuMemoryGb, getSharedGpuMemoryGb, listModels } from "../../backends/ollama";
import { readComfyAddress } from "../../comfy/address";
import { getSystemVRAM } from "../../comfy/catalogue";
import { useDownloadStore } from "../../downloads/download_store";
import { useModelStore } from "../../models/model_store";
import { memoryLine, modelDescription, ONBOARDING_MODELS, projectorSizeGb, type OnboardingModel } from "../../models/onboarding_models";
import { composeModelKey } from "../../providers/model_keys";
import { isSwitchedOffByUser, useProviderStore } from "../../providers/provider_store";
import { formatBytes } from "../../ui/format";
import { backendKind, effectiveBackend, memoryBudget, recommendedStarter, starterAdvisory } from "../budget";
import { isEmbeddingName } from "../embedding_setup";
import { ErrorText, ProgressBar } from "../JobCard";
import { installStarters } from "../starters";
import { onboarding, useOnboardingStore } from "../store";

const isUncensored = (model: OnboardingModel) => (model as { uncensored?: boolean }).uncensored === true;

export function useEffectiveKind() {
  const selected = useOnboardingStore((state) => state.selected);
  const ollamaReady = useOnboardingStore((state) => state.jobs.ollama.phase === "ready");
  const detected = useOnboardingStore((state) => state.detected);
  return backendKind(effectiveBackend(selected, ollamaReady, detected));
}

function sizeLine(model: OnboardingModel, mac: boolean): string {
  const image = model.projector && model.projector.bytes > 0 ? ` + ${projectorSizeGb(model.projector.bytes)} GiB image input` : "";
  return `${model.size}${image} · ${memoryLine(model, mac)}`;
}

export function ModelsStep({ mac }: { mac: boolean }) {
  const kind = useEffectiveKind();
  const installedHere = useOnboardingStore((state) => state.installedModels);
  const downloads = useDownloadStore((state) => state.downloads);
  const activeModel = useModelStore((state) => state.activeModel);
  const [budget, setBudget] = useState<number | null>(null);
  const [owned, setOwned] = useState<string[]>([]);
  const [picked, setPicked] = useState<string[]>([]);
  const [downloading, setDownloading] = useState<OnboardingModel | null>(null);
  const [pull, setPull] = useState<{ completed: number; total: number } | null>(null);
  const [errors, setErrors] = useState<string[]>([]);
  const hasUncensored = ONBOARDING_MODELS.some(isUncensored);
  const hasMainstream = ONBOARDING_MODELS.some((model) => !isUncensored(model));
  const [filter, setFilter] = useState<"Unfiltered" | "Mainstream">(hasUncensored ? "Unfiltered" : "Mainstream");

  useEffect(() => {
    let alive = true;
    void memoryBudget(mac, { gpuGb: getGpuMemoryGb, comfyVramGb: () => readComfyAddress().then(getSystemVRAM), sharedGb: getSharedGpuMemoryGb }).then((value) => alive && setBudget(value));
    if (!isSwitchedOffByUser(useProviderStore.getState().providers.ollama)) {
      listModels().then(
        (rows) => alive && setOwned(rows.map((row) => row.name).filter((name) => !isEmbeddingName(name))),
        () => alive && setOwned([]),
      );
    }
    return () => {
      alive = false;
    };
  }, [mac]);

  const recommended = useMemo(() => recommendedStarter(budget, mac), [budget, mac]);
  const shown = ONBOARDING_MODELS.filter((model) => !(hasUncensored && hasMainstream) || (filter === "Unfiltered") === isUncensored(model));
  const isDone = (model: OnboardingModel) => installedHere.includes(model.id) || downloads[model.file]?.status === "complete";
  const ownedKeys = owned.map((name) => composeModelKey("ollama", name));
  const next = () => onboarding().goTo("embeddings");

  const useOwned = (name: string) => {
    const providers = useProviderStore.getState();
    if (isSwitchedOffByUser(providers.providers.ollama)) return;
    providers.setProviderConfig("ollama", { enabled: true });
    useModelStore.getState().setActiveModel(composeModelKey("ollama", name));
  };

  const install = async () => {
    setErrors([]);
    let failed = false;
    const models = ONBOARDING_MODELS.filter((model) => picked.includes(model.id));
    await installStarters({
      kind,
      models,
      alreadyInstalled: installedHere,
      onDownloading: (model) => {
        setDownloading(model);
        setPull(null);
      },
      onPullProgress: (_model, completed, total) => setPull({ completed, total }),
      onInstalled: (model) => onboarding().noteInstalled(model.id),
      onError: (text) => {
        failed = true;
        setErrors((before) => [...before, text]);
      },
    });
    setPicked([]);
    setDownloading(null);
    // A failure stays on screen; "Skip for now" or another try goes on from here.
    if (!failed) onboarding().goTo("embeddings");
  };

  const entry = downloading ? downloads[downloading.file] : undefined;
  const progress = pull ?? (entry && entry.total > 0 ? { completed: entry.progress, total: entry.total } : null);

  return (
    <div className="flex flex-col gap-5">
      <div className="flex flex-col gap-1 text-center">
        <h2 className="text-2xl font-semibold">{owned.length > 0 ? "Pick your chat model" : "Pick a starter model"}</h2>
        <p className="kh-ob-dim text-sm">
          {owned.length > 0
            ? "Choose the model Velto AI should open with. You can switch anytime from the picker next to the message box."
            : "One small model to get you running. You can browse and install more from the Models tab once you're in."}
        </p>
      </div>
      {owned.length > 0 && (
        <div className="flex flex-col gap-2">
          <div className="kh-ob-dim text-xs font-semibold uppercase">Models you already have</div>
          {owned.map((name, index) => (
            <button
              key={name}
              type="button"
              aria-pressed={activeModel === ownedKeys[index]}
              className="kh-ob-card flex items-center justify-between p-3 text-left text-sm"
              onClick={() => useOwned(name)}
            >
              {name}
              {activeModel === ownedKeys[index] && <Check size={14} />}
            </button>
          ))}
          <div className="kh-ob-dim mt-2 text-xs font-semibold uppercase">Or install another one</div>
        </div>
      )}
      {hasUncensored && hasMainstream && (
        <div className="flex gap-2" role="group">
          {(["Unfiltered", "Mainstream"] as const).map((name) => (
            <button key={name} type="button" aria-pressed={filter === name} className="kh-ob-btn" onClick={() => setFilter(name)}>
              {name}
            </button>
          ))}
        </div>
      )}
      <div className="flex flex-col gap-3">
        {shown.map((model) => {
          const done = isDone(model);
          const advisory = starterAdvisory(model, budget, mac);
          return (
            <button
              key={model.id}
              type="button"
              data-kh-starter={model.id}
              aria-pressed={picked.includes(model.id)}
              disabled={done || downloading !== null}
              className="kh-ob-card flex flex-col gap-1 p-4 text-left"
              onClick={() => setPicked((before) => (before.includes(model.id) ? before.filter((id) => id !== model.id) : [...before, model.id]))}
            >
              <span className="flex items-center gap-2">
                <span className="font-medium">{model.name}</span>
                {owned.length === 0 && recommended?.id === model.id && <span className="rounded bg-blue-600 px-1.5 text-xs text-white">Recommended</span>}
                {model.forAgents && <span className="rounded bg-violet-600 px-1.5 text-xs text-white">Agent-ready</span>}
                {done && <Check size={14} aria-label="Installed" />}
              </span>
              <span className="kh-ob-dim text-sm">{modelDescription(model, mac)}</span>
              {advisory && <span className="kh-ob-warn text-xs">{advisory}</span>}
              <span className="kh-ob-dim text-xs">{sizeLine(model, mac)}</span>
            </button>
          );
        })}
      </div>
      {downloading && (
        <div className="kh-ob-card flex flex-col gap-2 p-4" data-kh-job-card>
          <div className="text-sm font-medium">Downloading {downloading.name}...</div>
          <div className="kh-ob-dim text-xs">{entry?.status ?? "Starting..."}</div>
          {progress && progress.total > 0 && (
            <>
              <ProgressBar done={progress.completed} total={progress.total} />
              <div className="kh-ob-dim flex justify-between text-xs tabular-nums">
                <span>
                  {formatBytes(progress.completed)} / {formatBytes(progress.total)}
                </span>
                <span>{Math.round((progress.completed / progress.total) * 100)}%</span>
              </div>
            </>
          )}
        </div>
      )}
      {errors.map((text) => (
        <ErrorText key={text} text={text} />
      ))}
      <div className="flex justify-end gap-2 border-t pt-4" style={{ borderColor: "var(--ob-line)" }}>
        {picked.length > 0 && !downloading ? (
          <button type="button" className="kh-ob-btn kh-ob-primary" onClick={() => void install()}>
            Install {picked.length} {picked.length === 1 ? "model" : "models"}
          </button>
        ) : activeModel && ownedKeys.includes(activeModel) ? (
          <button type="button" className="kh-ob-btn kh-ob-primary" disabled={downloading !== null} onClick={next}>
            Continue
          </button>
        ) : (
          <button type="button" className="kh-ob-btn kh-ob-quiet" disabled={downloading !== null} onClick={next}>
            Skip for now
          </button>
        )}
      </div>
    </div>
  );
}
