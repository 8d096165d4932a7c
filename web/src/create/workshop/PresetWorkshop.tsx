// The Create view's workspace for one cloud preset, step by step: inputs,
// prompt and settings, a live price, the run, the result, the next step.
// Every step is its own cloud job and every result goes to the gallery.
import { useEffect, useMemo, useRef, useState } from "react";
import {
  CloudJobError,
  cancelJob,
  pollJob,
  submitCloudJob,
  uploadInput,
  type CloudJob,
  type UploadRole,
} from "../../cloud";
import { isStudioModel, promptFieldOf, resolveStudioOptions, studioOptionFields, studioSchema } from "../../cloud/catalogue/studio";
import type { CreatePreset } from "../../cloud/presets";
import { CREATE_PRESETS, promptNote } from "../../cloud/presets";
import {
  classicRunCredits,
  jobToGalleryItem,
  modelDisplayLabel,
  modelInputs,
  requiredModelInputs,
  roleHasChoice,
  roleModels,
  roleNeedsPrompt,
  studioCreditsOrDefault,
  type Role,
} from "../../cloud/roles";
import { fetchRuntimeEstimates, fetchStudioQuote, refreshQuota, StudioQuoteChangedError, type RuntimeEstimates } from "../../cloud/studio_quote";
import { useCreateStore } from "../create_store";
import { groupCloudModels } from "../presentation/model_presentation";
import { SchemaControl, type SchemaEntry } from "../SchemaControl";
import { useQuietValue, useSettledCheck } from "./live_price";
import { promptIdeas, withIdea } from "./prompt_ideas";
import {
  CARRY_PARAMS,
  MAIN_FIELDS,
  PRICE_SETTLE_MS,
  PRICE_TYPING_QUIET_MS,
  PROMPT_MAX_CHARS,
  WORKSHOP_POLL_MS,
  WORKSHOP_TEXTS as T,
  acceptFor,
  elapsedText,
  generationFailedText,
  inputButtonText,
  inputsKey,
  intentForRole,
  presetPicture,
  priceChangedToText,
  priceLineText,
  promptPlaceholder,
  uploadRoleFor,
} from "./workshop_rules";

type Inputs = Record<string, string | string[]>;
type Options = Record<string, unknown>;

/** The cloud calls of the workshop; tests pass stand-ins. */
export interface WorkshopDeps {
  quote: typeof fetchStudioQuote;
  runtimes: () => Promise<RuntimeEstimates>;
  upload: (file: Blob, role: UploadRole) => Promise<string>;
  submit: typeof submitCloudJob;
  poll: typeof pollJob;
  cancel: typeof cancelJob;
  fetchResult: (url: string) => Promise<Blob>;
  refreshQuota: () => Promise<void>;
  newRequestId: () => string;
}

async function fetchResult(url: string): Promise<Blob> {
  const response = await fetch(url);
  if (!response.ok) throw new Error(`status ${response.status}`);
  return response.blob();
}

export const DEFAULT_WORKSHOP_DEPS: WorkshopDeps = {
  quote: fetchStudioQuote,
  runtimes: fetchRuntimeEstimates,
  upload: (file, role) => uploadInput(file, role),
  submit: submitCloudJob,
  poll: pollJob,
  cancel: cancelJob,
  fetchResult,
  refreshQuota: () => refreshQuota(),
  newRequestId: () => crypto.randomUUID(),
};

const message = (error: unknown) => (error instanceof Error ? error.message : String(error));

interface Price {
  credits: number;
  key: string;
}

export interface PresetWorkshopProps {
  preset: CreatePreset;
  onClose: () => void;
  onGenerate?: () => void;
  deps?: Partial<WorkshopDeps>;
}

export function PresetWorkshop({ preset, onClose, onGenerate, deps: depsOverride }: PresetWorkshopProps) {
  const deps = useMemo(() => ({ ...DEFAULT_WORKSHOP_DEPS, ...depsOverride }), [depsOverride]);
  const [stepIndex, setStepIndex] = useState(0);
  const [prompt, setPrompt] = useState("");
  const [options, setOptions] = useState<Options>({});
  const [inputs, setInputs] = useState<Inputs>({});
  const [results, setResults] = useState<Record<number, CloudJob>>({});
  const [chosenModels, setChosenModels] = useState<Record<number, string>>({});
  const [previews, setPreviews] = useState<Record<string, string>>({});
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState("");
  const [price, setPrice] = useState<Price | null>(null);
  const [quoteSeconds, setQuoteSeconds] = useState<{ seconds: number; key: string } | null>(null);
  const [runningId, setRunningId] = useState<string | null>(null);
  const [elapsed, setElapsed] = useState(0);
  const [runtimes, setRuntimes] = useState<RuntimeEstimates>({});
  const [advanced, setAdvanced] = useState(false);
  const [rateLimited, setRateLimited] = useState(false);
  const [retry, setRetry] = useState(0);
  const requestId = useRef<string>("");
  if (!requestId.current) requestId.current = deps.newRequestId();
  const carried = useRef(new Set<number>());
  const previewsRef = useRef(previews);
  previewsRef.current = previews;
  const generating = useCreateStore((state) => state.isGenerating);

  const step = preset.steps[stepIndex];
  const role = step.role as Role;
  const last = stepIndex === preset.steps.length - 1;
  const alternatives = useMemo(
    () => roleModels(role, preset.adult).filter((model) => !step.models || step.models.includes(model.id)),
    [role, preset.adult, step.models],
  );
  const modelId = chosenModels[stepIndex] ?? step.model;
  const studio = isStudioModel(modelId);
  const schema = studio ? studioSchema(modelId) : null;
  const promptField = studio ? promptFieldOf(modelId) : "prompt";
  const promptEnum = schema?.properties[promptField]?.enum;
  const modelParams = modelInputs(role, modelId);
  const requiredParams = requiredModelInputs(role, modelId);
  const needsPrompt = studio ? (schema?.required.includes(promptField) ?? false) : roleNeedsPrompt(role);
  const optionFields = studio ? studioOptionFields(modelId) : [];
  const key = inputsKey(inputs);
  const pricedPrompt = useQuietValue(prompt, PRICE_TYPING_QUIET_MS);
  const ready = Object.values(requiredParams).every((param) => !!inputs[param]?.length) && (!needsPrompt || !!pricedPrompt.trim());

  useEffect(() => {
    let live = true;
    deps.runtimes().then((map) => live && setRuntimes(map), () => undefined);
    return () => {
      live = false;
    };
  }, [deps]);

  // Previews are object addresses: released when the workspace closes.
  useEffect(() => () => Object.values(previewsRef.current).forEach((url) => URL.revokeObjectURL(url)), []);

  // The running clock.
  useEffect(() => {
    if (!runningId) return;
    setElapsed(0);
    const timer = setInterval(() => setElapsed((value) => value + 1), 1000);
    return () => clearInterval(timer);
  }, [runningId]);

  const studioParams = (opts: Options) => ({ op: "studio", ...inputs, studio_options: opts });
  const classicParams = (): Options => ({ ...inputs });

  const formulaCredits = (): number | undefined => {
    if (studio) {
      const seconds = quoteSeconds && quoteSeconds.key === key ? quoteSeconds.seconds : undefined;
      return studioCreditsOrDefault(modelId, options, prompt.length || undefined, seconds);
    }
    return classicRunCredits(step.kind, modelId, step.op, classicParams());
  };

  const signature = JSON.stringify([modelId, pricedPrompt, options, key, stepIndex, retry]);
  const checking = useSettledCheck(signature, ready && !results[stepIndex], PRICE_SETTLE_MS, async (signal) => {
    if (!studio) {
      const credits = classicRunCredits(step.kind, modelId, step.op, classicParams());
      if (credits === undefined) {
        setPrice(null);
        setError(T.noPrice);
      } else {
        setPrice({ credits, key });
        setError("");
      }
      return;
    }
    let resolved: Options;
    try {
      resolved = resolveStudioOptions(modelId, pricedPrompt, options, needsPrompt);
    } catch (problem) {
      setPrice(null);
      setError(message(problem));
      return;
    }
    try {
      const quote = await deps.quote(modelId, pricedPrompt, studioParams(resolved), null, {}, signal);
      if (signal.aborted) return;
      setPrice({ credits: quote.credits, key });
      if (quote.seconds !== undefined) setQuoteSeconds({ seconds: quote.seconds, key });
      requestId.current = deps.newRequestId();
      setRateLimited(false);
      setError("");
    } catch (problem) {
      if (signal.aborted) return;
      if (problem instanceof StudioQuoteChangedError) {
        setPrice({ credits: problem.credits, key });
        if (problem.seconds !== undefined) setQuoteSeconds({ seconds: problem.seconds, key });
        requestId.current = deps.newRequestId();
        setError(T.priceChanged);
      } else if (problem instanceof CloudJobError && problem.status === 429) {
        setRateLimited(true);
      } else {
        setPrice(null);
        setError(message(problem));
      }
    }
  });

  const setPreview = (param: string, file: Blob | null) => {
    const old = previewsRef.current[param];
    if (old) URL.revokeObjectURL(old);
    const url = file ? URL.createObjectURL(file) : null;
    setPreviews((current) => {
      const { [param]: _replaced, ...next } = current;
      return url ? { ...next, [param]: url } : next;
    });
  };

  const upload = async (param: string, files: File[]) => {
    if (busy || !files.length) return;
    setBusy(true);
    setError("");
    try {
      const role = uploadRoleFor(param);
      const chosen = param === "image_paths" ? files : files.slice(0, 1);
      const paths: string[] = [];
      for (const file of chosen) paths.push(await deps.upload(file, role));
      setInputs((current) => ({ ...current, [param]: param === "image_paths" ? paths : paths[0] }));
      setPreview(param, chosen[0]);
    } catch (problem) {
      setError(message(problem));
    } finally {
      setBusy(false);
    }
  };

  const removeInput = (param: string) => {
    setInputs(({ [param]: _dropped, ...rest }) => rest);
    setPreview(param, null);
  };

  // The previous step's result fills this step's matching empty input, once.
  useEffect(() => {
    if (stepIndex === 0 || carried.current.has(stepIndex)) return;
    const previous = results[stepIndex - 1];
    if (!previous) return;
    const kind = String(previous.kind ?? preset.steps[stepIndex - 1].kind);
    const params = Object.values(modelInputs(role, modelId));
    const target = (CARRY_PARAMS[kind] ?? []).find((param) => params.includes(param) && !inputs[param]?.length);
    if (!target) return;
    carried.current.add(stepIndex);
    setBusy(true);
    (async () => {
      try {
        if (!previous.result_url) throw new Error(T.resultMissing);
        let blob: Blob;
        try {
          blob = await deps.fetchResult(previous.result_url);
        } catch {
          throw new Error(T.resultLoadFailed);
        }
        const path = await deps.upload(blob, uploadRoleFor(target));
        setInputs((current) => ({ ...current, [target]: target === "image_paths" ? [path] : path }));
        setPreview(target, blob);
      } catch (problem) {
        setError(message(problem));
      } finally {
        setBusy(false);
      }
    })();
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [stepIndex, results]);

  const changeModel = (id: string) => {
    setChosenModels((current) => ({ ...current, [stepIndex]: id }));
    setOptions({});
    setPrice(null);
    setError("");
    const kept = new Set([...Object.values(modelInputs(role, id)), "source_url"]);
    setInputs((current) => Object.fromEntries(Object.entries(current).filter(([param]) => kept.has(param))));
    const previewsNow = previewsRef.current;
    for (const [param, url] of Object.entries(previewsNow)) if (!kept.has(param)) URL.revokeObjectURL(url);
    setPreviews(Object.fromEntries(Object.entries(previewsNow).filter(([param]) => kept.has(param))));
  };

  const priceKnown = (price !== null && price.key === key) || rateLimited;
  const canGenerate = ready && !busy && !checking && priceKnown && !runningId;

  const generate = async () => {
    if (useCreateStore.getState().isGenerating || !price) return;
    const store = useCreateStore.getState();
    store.setIntent(intentForRole(role, step.kind));
    store.setIsGenerating(true);
    store.setProgress(0, `Generating ${preset.title}`);
    store.setProgressPhase("queued");
    onGenerate?.();
    setBusy(true);
    setError("");
    const label = last ? preset.title : `${preset.title} · ${step.title}`;
    const params: Options = studio ? studioParams(resolveStudioOptions(modelId, prompt, options, needsPrompt)) : classicParams();
    const clientRequestId = requestId.current;
    requestId.current = deps.newRequestId();
    try {
      const { id } = await deps.submit({
        kind: step.kind,
        model: modelId,
        prompt,
        params: { ...params, label, max_credits: price.credits, client_request_id: clientRequestId },
      });
      setRunningId(id);
      const job = await deps.poll(id, { timeoutMs: WORKSHOP_POLL_MS });
      if (job.status !== "succeeded") throw new Error(job.error || generationFailedText(job.status));
      useCreateStore.getState().addToGallery({ ...jobToGalleryItem(job), prompt, label });
      setResults((current) => ({ ...current, [stepIndex]: job }));
      setPrice(null);
    } catch (problem) {
      if (problem instanceof CloudJobError && problem.status === 409 && typeof problem.credits === "number") {
        setPrice({ credits: problem.credits, key });
        setError(priceChangedToText(problem.credits));
      } else {
        setError(message(problem));
        useCreateStore.getState().setError(message(problem));
      }
    } finally {
      setRunningId(null);
      useCreateStore.getState().setIsGenerating(false);
      setBusy(false);
      void deps.refreshQuota();
    }
  };

  const cancel = async () => {
    if (!runningId) return;
    try {
      await deps.cancel(runningId);
    } catch (problem) {
      setError(message(problem));
    }
  };

  const resetStep = () => {
    setPrompt("");
    setOptions({});
    setInputs({});
    setPrice(null);
    setError("");
    Object.values(previewsRef.current).forEach((url) => URL.revokeObjectURL(url));
    setPreviews({});
  };

  const tryAgain = () => {
    setResults(({ [stepIndex]: _dropped, ...rest }) => rest);
    setRetry((value) => value + 1);
  };

  const nextStep = () => {
    resetStep();
    setStepIndex((index) => index + 1);
  };

  const startOver = () => {
    resetStep();
    setStepIndex(0);
    setResults({});
    setChosenModels({});
    setQuoteSeconds(null);
    carried.current.clear();
  };

  const result = results[stepIndex];
  const anything = prompt !== "" || Object.keys(inputs).length > 0 || Object.keys(results).length > 0 || Object.keys(options).length > 0;
  const formula = price && price.key === key ? null : formulaCredits();
  const priceText = priceLineText({
    credits: price && price.key === key ? price.credits : (formula ?? null),
    quoted: !!price && price.key === key,
    checking,
    estimateSeconds: runtimes[modelId]?.seconds,
  });
  const ideas = promptIdeas(role, preset.category);
  const builtIn = CREATE_PRESETS.some((known) => known.id === preset.id);
  const firstPreview = Object.values(previews)[0];
  const note = promptNote(modelId);
  const requiredList = Object.entries(modelParams).filter(([, param]) => Object.values(requiredParams).includes(param));
  const optionalList = Object.entries(modelParams).filter(([, param]) => !Object.values(requiredParams).includes(param));
  const mainFields = optionFields.filter((field) => MAIN_FIELDS.has(field));
  const otherFields = optionFields.filter((field) => !MAIN_FIELDS.has(field));

  const inputRow = ([field, param]: [string, string]) => {
    const filled = !!inputs[param]?.length;
    return (
      <div key={param} className="flex items-center gap-2">
        <label className="kh-control cursor-pointer">
          {inputButtonText(field, filled)}
          <input
            type="file"
            className="hidden"
            accept={acceptFor(param)}
            multiple={param === "image_paths"}
            disabled={busy}
            onChange={(event) => {
              const files = Array.from(event.target.files ?? []);
              event.target.value = "";
              void upload(param, files);
            }}
          />
        </label>
        {filled && (
          <button type="button" className="kh-control" onClick={() => removeInput(param)}>
            {T.removeInput}
          </button>
        )}
      </div>
    );
  };

  const optionControl = (field: string) =>
    schema ? (
      <SchemaControl
        key={field}
        name={field}
        schema={schema.properties[field] as SchemaEntry}
        value={options[field]}
        onChange={(value) => setOptions((current) => ({ ...current, [field]: value }))}
      />
    ) : null;

  return (
    <section className="flex flex-col gap-3" aria-label={preset.title}>
      <header className="flex flex-wrap items-center gap-2 text-sm">
        <strong>{preset.title}</strong>
        <span aria-hidden="true">/</span>
        {preset.steps.map((item, index) => (
          <span key={index} className={index === stepIndex ? "font-semibold" : "opacity-60"}>
            {results[index] ? "✓" : index + 1} {item.title}
          </span>
        ))}
      </header>

      <div className="flex flex-col items-center gap-2">
        {result ? (
          <>
            {result.kind === "audio" ? (
              <audio controls src={result.result_url ?? undefined} />
            ) : result.kind === "video" ? (
              <video controls src={result.result_url ?? undefined} className="max-h-80" />
            ) : (
              <img src={result.result_url ?? undefined} alt={step.title} className="max-h-80" />
            )}
            <p className="text-xs opacity-70">{T.saved}</p>
          </>
        ) : (
          <>
            <img src={firstPreview ?? presetPicture(preset.id, builtIn, step.kind)} alt="" className="max-h-60" />
            <p className="text-sm font-semibold">{runningId ? T.creating : step.title}</p>
            <p className="text-xs opacity-70">{preset.summary}</p>
          </>
        )}
      </div>

      <div className="text-xs tracking-wide opacity-70">{T.inputsAndSettings}</div>
      {requiredList.map(inputRow)}

      {roleHasChoice(role, preset.adult) && alternatives.length > 1 ? (
        <select aria-label="Model" value={modelId} onChange={(event) => changeModel(event.target.value)} disabled={busy}>
          {!alternatives.some((model) => model.id === modelId) && <option value={modelId}>{modelId}</option>}
          {groupOptions(alternatives)}
        </select>
      ) : (
        <div className="text-sm">
          {alternatives.find((model) => model.id === modelId)?.label ?? modelDisplayLabel(modelId)} <span className="opacity-60">{T.cloud}</span>
        </div>
      )}

      {error && (
        <div role="alert" className="text-sm text-red-400">
          {error}
        </div>
      )}

      {promptEnum ? (
        <select aria-label={T.visualStyle} value={prompt} onChange={(event) => setPrompt(event.target.value)}>
          <option value="">{T.visualStyle}</option>
          {promptEnum.map((value) => (
            <option key={String(value)} value={String(value)}>
              {String(value)}
            </option>
          ))}
        </select>
      ) : (
        <textarea
          aria-label="Prompt"
          value={prompt}
          maxLength={PROMPT_MAX_CHARS}
          placeholder={promptPlaceholder(role)}
          onChange={(event) => setPrompt(event.target.value)}
        />
      )}
      {ideas.length > 0 && !promptEnum && (
        <select aria-label={T.promptIdea} value="" onChange={(event) => event.target.value && setPrompt((current) => withIdea(current, event.target.value))}>
          <option value="">{T.promptIdea}</option>
          {ideas.map(([label, text]) => (
            <option key={label} value={text}>
              {label}
            </option>
          ))}
        </select>
      )}

      {mainFields.length > 0 && <div className="grid grid-cols-2 gap-2">{mainFields.map(optionControl)}</div>}
      {(otherFields.length > 0 || optionalList.length > 0) && (
        <>
          <button type="button" className="self-start text-xs" onClick={() => setAdvanced((open) => !open)}>
            {advanced ? T.advancedOpen : T.advancedClosed}
          </button>
          {advanced && (
            <div className="flex flex-col gap-2">
              {optionalList.map(inputRow)}
              {otherFields.map(optionControl)}
            </div>
          )}
        </>
      )}
      {preset.note && <p className="text-xs opacity-70">{preset.note}</p>}

      <div className="flex flex-wrap items-center gap-2">
        <span className="text-sm" aria-live="polite">
          {priceText}
        </span>
        {runningId ? (
          <>
            <button type="button" className="kh-control" onClick={() => void cancel()}>
              {T.cancel}
            </button>
            <span className="text-xs tabular-nums">{elapsedText(elapsed, runtimes[modelId]?.seconds)}</span>
          </>
        ) : result ? (
          <>
            <button type="button" className="kh-control" onClick={tryAgain}>
              {T.tryAgain}
            </button>
            {last ? (
              <button type="button" className="kh-control" onClick={onClose}>
                {T.done}
              </button>
            ) : (
              <button type="button" className="kh-control" onClick={nextStep}>
                {T.nextStep}
              </button>
            )}
          </>
        ) : (
          <button type="button" className="kh-control" disabled={!canGenerate || generating} onClick={() => void generate()}>
            {T.generate}
          </button>
        )}
        {anything && !runningId && (
          <button type="button" className="kh-control" onClick={startOver}>
            {T.startOver}
          </button>
        )}
      </div>
      {note && <p className="text-xs opacity-70">{note}</p>}
      <p className="text-xs opacity-60">{T.billing}</p>
    </section>
  );
}

function groupOptions(models: ReturnType<typeof roleModels>) {
  const grouped = groupCloudModels(models);
  const groups: { name: string; entries: typeof grouped }[] = [];
  for (const entry of grouped) {
    const open = groups[groups.length - 1];
    if (open && open.name === entry.group) open.entries.push(entry);
    else groups.push({ name: entry.group, entries: [entry] });
  }
  return groups.map((group) => {
    const options = group.entries.map(({ model }) => (
      <option key={model.id} value={model.id}>
        {model.label}
      </option>
    ));
    return group.name ? (
      <optgroup key={group.name} label={group.name}>
        {options}
      </optgroup>
    ) : (
      options
    );
  });
}
