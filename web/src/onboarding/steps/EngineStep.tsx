// The engine step: the built-in engine by default, a detected local server,
// or a one-click Ollama or LM Studio install.
import { Check, ChevronDown, Loader2 } from "lucide-react";
import { useState } from "react";
import { openExternal } from "../../bridge/backend";
import { applyChoiceAndContinue, installLmStudio, installOllama, offersLmStudioStart, startLmStudioServer } from "../engine_choice";
import { LOCAL_PRESET_COUNT, runDetection, stopWaitingForDetection } from "../detection";
import { ByteProgress, Elapsed, ErrorText, LastLines } from "../JobCard";
import type { JobRecord } from "../jobs";
import { OTHER_BACKENDS } from "../other_backends";
import { onboarding, stepAfter, useOnboardingStore } from "../store";

const OLLAMA_STATUS: Record<string, string> = {
  downloading: "Downloading Ollama...",
  installing: "Installing Ollama...",
  starting: "Starting Ollama...",
};
const LMSTUDIO_STATUS: Record<string, string> = {
  downloading: "Downloading LM Studio...",
  installing: "Installing LM Studio...",
  starting: "Starting LM Studio server...",
};

function RunningJob({ job, texts, fallback }: { job: JobRecord; texts: Record<string, string>; fallback: string }) {
  return (
    <div className="kh-ob-card flex flex-col gap-2 p-4" data-kh-job-card>
      <div className="flex items-center justify-between text-sm font-medium">
        <span className="flex items-center gap-2">
          <Loader2 size={14} className="animate-spin" />
          {texts[job.status] ?? fallback}
        </span>
        <Elapsed job={job} />
      </div>
      {job.status === "downloading" && job.total > 0 && <ByteProgress job={job} />}
      <LastLines lines={job.logs} count={4} />
    </div>
  );
}

function Selectable({ selected, onClick, children }: { selected: boolean; onClick(): void; children: React.ReactNode }) {
  return (
    <button type="button" aria-pressed={selected} className="kh-ob-card flex w-full items-center justify-between p-4 text-left" onClick={onClick}>
      <span className="flex flex-col gap-0.5">{children}</span>
      {selected && <Check size={16} aria-label="Selected" />}
    </button>
  );
}

function Detecting() {
  return (
    <div className="flex flex-col items-center gap-3 text-center">
      <Loader2 size={28} className="animate-spin" />
      <div className="text-lg font-medium">Scanning for local backends...</div>
      <div className="kh-ob-dim text-sm">Checking {LOCAL_PRESET_COUNT} backends on their default ports.</div>
      <button type="button" className="kh-ob-btn kh-ob-quiet" onClick={stopWaitingForDetection}>
        Continue without scanning
      </button>
    </div>
  );
}

function OtherBackends() {
  const [open, setOpen] = useState(false);
  return (
    <div className="flex flex-col gap-2">
      <button type="button" className="kh-ob-dim flex items-center gap-1 text-sm" aria-expanded={open} onClick={() => setOpen(!open)}>
        <ChevronDown size={14} className={open ? "rotate-180" : ""} />
        Other backends
      </button>
      {open && (
        <ul className="flex flex-col gap-1">
          {OTHER_BACKENDS.map((backend) => (
            <li key={backend.name}>
              <button type="button" className="w-full text-left text-sm" onClick={() => void openExternal(backend.url).catch(() => {})}>
                <span className="font-medium underline">{backend.name}</span> <span className="kh-ob-dim">{backend.description}</span>
              </button>
            </li>
          ))}
        </ul>
      )}
    </div>
  );
}

function AnotherEngine({ mac }: { mac: boolean }) {
  const detected = useOnboardingStore((state) => state.detected);
  const selected = useOnboardingStore((state) => state.selected);
  const lmStopped = useOnboardingStore((state) => state.lmStudioStopped);
  const lmCount = useOnboardingStore((state) => state.lmStudioModelCount);
  const ollama = useOnboardingStore((state) => state.jobs.ollama);
  const lmstudio = useOnboardingStore((state) => state.jobs.lmstudio);
  const busy = (job: JobRecord) => job.phase === "running" || job.phase === "ready";
  return (
    <div className="flex flex-col gap-3">
      {detected.length > 0 ? (
        <>
          <div className="font-medium">
            {detected.length} {detected.length === 1 ? "backend detected" : "backends detected"}
          </div>
          <p className="kh-ob-dim text-sm">
            {detected.length === 1
              ? `${detected[0].name} is running. Select it to connect.`
              : "Select which backend to use as your primary. You can add more in Settings."}
          </p>
          {detected.map((server) => (
            <Selectable key={server.id} selected={selected === server.id} onClick={() => onboarding().select(server.id)}>
              <span className="font-medium">{server.name}</span>
              <span className="kh-ob-dim text-xs">localhost:{server.port}</span>
            </Selectable>
          ))}
          <div className="flex gap-2">
            <button type="button" className="kh-ob-btn" title="Scan again" onClick={() => void runDetection()}>
              Re-Scan
            </button>
            <button type="button" className="kh-ob-btn kh-ob-primary" onClick={() => applyChoiceAndContinue(onboarding().selected, mac)}>
              Use this engine
            </button>
          </div>
        </>
      ) : (
        <>
          <div className="font-medium">{lmStopped ? "LM Studio detected" : "No local backend detected"}</div>
          <p className="kh-ob-dim text-sm">
            {lmStopped
              ? `LM Studio is installed${lmCount > 0 ? ` (${lmCount} ${lmCount === 1 ? "model" : "models"} detected)` : ""} but its server isn't currently running. Start it to use LM Studio as your backend, no re-install needed.`
              : "You need a local AI backend to chat. We'll install Ollama for you, it's the easiest to set up."}
          </p>
        </>
      )}
      <div className="flex flex-wrap gap-2">
        {!busy(ollama) && !lmStopped && (
          <button type="button" className="kh-ob-btn" onClick={() => void installOllama()}>
            Install Ollama
          </button>
        )}
        {!busy(lmstudio) && !busy(ollama) && (
          <button type="button" className="kh-ob-btn" onClick={() => void installLmStudio()}>
            {lmStopped ? "Start LM Studio server" : "Or install LM Studio (GUI app, ~570 MB)"}
          </button>
        )}
      </div>
      {ollama.phase === "running" && <RunningJob job={ollama} texts={OLLAMA_STATUS} fallback="Setting up Ollama..." />}
      {lmstudio.phase === "running" && <RunningJob job={lmstudio} texts={LMSTUDIO_STATUS} fallback="Setting up LM Studio..." />}
      {ollama.phase === "ready" && <p className="text-sm text-green-500">Ollama is ready!</p>}
      {lmstudio.phase === "ready" && <p className="text-sm text-green-500">LM Studio is ready (server on :1234)</p>}
      <ErrorText text={ollama.error} />
      <ErrorText text={lmstudio.error} />
      {offersLmStudioStart(lmstudio.error) && (
        <button type="button" className="kh-ob-btn self-start" onClick={() => void startLmStudioServer()}>
          Start LM Studio server
        </button>
      )}
      {!busy(ollama) && <OtherBackends />}
    </div>
  );
}

export function EngineStep({ mac }: { mac: boolean }) {
  const detecting = useOnboardingStore((state) => state.detecting);
  const selected = useOnboardingStore((state) => state.selected);
  const jobs = useOnboardingStore((state) => state.jobs);
  const [foldOpen, setFoldOpen] = useState(false);
  if (detecting) return <Detecting />;
  const running = jobs.ollama.phase === "running" || jobs.lmstudio.phase === "running";
  const ready = jobs.ollama.phase === "ready" || jobs.lmstudio.phase === "ready";
  const next = () => onboarding().goTo(stepAfter("backends", mac));
  return (
    <div className="flex flex-col gap-5">
      <div className="flex flex-col gap-1 text-center">
        <h2 className="text-2xl font-semibold">Ready to chat</h2>
        <p className="kh-ob-dim text-sm">Velto AI runs its own engine on your machine. Nothing to install. Pick a starter model next.</p>
      </div>
      <Selectable selected={selected === "builtin"} onClick={() => onboarding().select("builtin")}>
        <span className="font-medium">Velto Engine</span>
        <span className="kh-ob-dim text-xs">Runs on your machine · nothing to install</span>
      </Selectable>
      <button type="button" className="kh-ob-btn kh-ob-primary self-center" onClick={() => applyChoiceAndContinue(onboarding().selected, mac)}>
        Continue
      </button>
      <div className="flex flex-col gap-3">
        <button type="button" className="kh-ob-dim flex items-center gap-1 text-sm" aria-expanded={foldOpen} onClick={() => setFoldOpen(!foldOpen)}>
          <ChevronDown size={14} className={foldOpen ? "rotate-180" : ""} />
          Use another engine (Ollama, LM Studio…)
        </button>
        {foldOpen && <AnotherEngine mac={mac} />}
      </div>
      <div className="flex justify-between gap-2 border-t pt-4" style={{ borderColor: "var(--ob-line)" }}>
        {!running && !ready ? (
          <button type="button" className="kh-ob-btn" onClick={() => void runDetection()}>
            Re-Scan
          </button>
        ) : (
          <span />
        )}
        {ready ? (
          <button type="button" className="kh-ob-btn kh-ob-primary" onClick={next}>
            Continue
          </button>
        ) : (
          !running && (
            <button type="button" className="kh-ob-btn kh-ob-quiet" onClick={next}>
              Skip for now
            </button>
          )
        )}
      </div>
    </div>
  );
}
