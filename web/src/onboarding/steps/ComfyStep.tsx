// The image-and-video step: find, pick, connect or install ComfyUI.
import { Loader2 } from "lucide-react";
import { useEffect, useState } from "react";
import { isWindows } from "../../bridge/backend";
import {
  cancelComfyInstall,
  connectComfy,
  installComfy,
  installNotice,
  isCancelling,
  lookForComfy,
  noneOfTheseInstalls,
  pickComfyInstall,
  rescanComfy,
} from "../comfy_setup";
import { ByteProgress, Elapsed, ErrorText, LastLines } from "../JobCard";
import { etaText } from "../jobs";
import { onboarding, useOnboardingStore } from "../store";

function Installs() {
  const installs = useOnboardingStore((state) => state.comfy.installs);
  return (
    <div className="flex flex-col gap-3">
      <div className="font-medium">Multiple ComfyUI installs detected</div>
      <p className="kh-ob-dim text-sm">
        Pick the one you want Velto AI to use. We'll remember your choice, and you can change it later in Settings → ComfyUI.
      </p>
      {installs.map((install) => (
        <button key={install.path} type="button" className="kh-ob-card flex flex-col gap-1 p-3 text-left" onClick={() => void pickComfyInstall(install)}>
          <span className="flex items-center justify-between gap-2">
            <span className="break-all font-mono text-sm">{install.path}</span>
            <span className="kh-ob-dim shrink-0 text-xs">{install.complete ? "ready" : "needs setup"}</span>
          </span>
          <span className="kh-ob-dim text-xs">
            found via {install.source}
            {install.hasEmbeddedPython && " • bundles python_embeded"}
          </span>
        </button>
      ))}
      <button type="button" className="kh-ob-btn kh-ob-quiet self-start" onClick={noneOfTheseInstalls}>
        None of these, let me install a fresh one
      </button>
    </div>
  );
}

function InstallCards() {
  const python = useOnboardingStore((state) => state.jobs.python);
  const comfy = useOnboardingStore((state) => state.jobs.comfyui);
  const notice = installNotice(comfy.logs);
  const downloading = comfy.total > 0 && comfy.logs.some((line) => line.includes("Downloading"));
  return (
    <>
      {python.phase === "running" && (
        <div className="kh-ob-card flex flex-col gap-2 p-4" data-kh-job-card>
          <div className="flex items-center justify-between text-sm font-medium">
            <span className="flex items-center gap-2">
              <Loader2 size={14} className="animate-spin" />
              Installing Python 3.12...
            </span>
            <Elapsed job={python} />
          </div>
          <p className="kh-ob-dim text-xs">
            ComfyUI needs Python to run pip. Velto AI uses the Python 3 on this computer, or sets up its own for you: about 34 MB and 30 to 60 s on a typical connection.
          </p>
          <LastLines lines={python.logs} count={6} />
        </div>
      )}
      {comfy.phase === "running" && (
        <div className="kh-ob-card flex flex-col gap-2 p-4" data-kh-job-card>
          <div className="flex items-center justify-between gap-2 text-sm font-medium">
            <span className="flex items-center gap-2">
              <Loader2 size={14} className="animate-spin" />
              {isCancelling(comfy.logs) ? "Cancelling ComfyUI install…" : "Installing ComfyUI..."}
            </span>
            <span className="flex items-center gap-2">
              <span className="kh-ob-dim text-xs tabular-nums">
                <Elapsed job={comfy} />
                {etaText(comfy.received, comfy.total, comfy.speed)}
              </span>
              <button type="button" className="kh-ob-btn" title="Cancel ComfyUI install" onClick={() => void cancelComfyInstall()}>
                Cancel
              </button>
            </span>
          </div>
          {notice && <p className="kh-ob-warn text-xs">{notice}</p>}
          {downloading && <ByteProgress job={comfy} />}
          <LastLines lines={comfy.logs} count={8} />
        </div>
      )}
      <ErrorText text={python.error} />
    </>
  );
}

export function ComfyStep() {
  const comfy = useOnboardingStore((state) => state.comfy);
  const job = useOnboardingStore((state) => state.jobs.comfyui);
  const python = useOnboardingStore((state) => state.jobs.python);
  const [path, setPath] = useState("");
  useEffect(() => {
    void lookForComfy();
  }, []);
  const installing = job.phase === "running" || python.phase === "running";
  const ready = comfy.ready || job.phase === "ready";
  const foundComplete = !!comfy.found?.complete;
  const next = () => onboarding().goTo("models");
  return (
    <div className="flex flex-col gap-5">
      <div className="flex flex-col gap-1 text-center">
        <h2 className="text-2xl font-semibold">Images and video</h2>
        <p className="kh-ob-dim text-sm">ComfyUI makes pictures and clips on your machine. Optional.</p>
      </div>
      {comfy.looking ? (
        <div className="flex items-center justify-center gap-2 text-sm">
          <Loader2 size={16} className="animate-spin" />
          Looking for ComfyUI...
        </div>
      ) : comfy.installs.length > 1 ? (
        <Installs />
      ) : (
        <>
          {foundComplete && (
            <div className="kh-ob-card flex flex-col gap-1 p-4">
              <span className="font-medium">ComfyUI detected</span>
              {comfy.found?.path && <span className="kh-ob-dim break-all font-mono text-xs">{comfy.found.path}</span>}
            </div>
          )}
          {!foundComplete && !installing && !ready && (
            <div className="flex flex-col gap-3">
              {comfy.found && !comfy.found.complete && (
                <p className="kh-ob-warn text-sm">
                  Found a previous ComfyUI install at {comfy.found.path} but it's missing PyTorch, looks like a previous install was interrupted. Click below to
                  finish it.
                </p>
              )}
              <button type="button" className="kh-ob-btn kh-ob-primary" onClick={() => void installComfy()}>
                Install ComfyUI (Recommended)
              </button>
              <button type="button" className="kh-ob-btn" onClick={() => setPath("")}>
                I already have ComfyUI
              </button>
              <div className="flex gap-2">
                <input
                  aria-label="ComfyUI folder"
                  className="kh-ob-card flex-1 px-3 py-2 text-sm"
                  placeholder={isWindows() ? "C:\\ComfyUI" : "~/ComfyUI"}
                  value={path}
                  onChange={(event) => setPath(event.target.value)}
                />
                <button type="button" className="kh-ob-btn" onClick={() => void connectComfy(path)}>
                  Connect
                </button>
              </div>
            </div>
          )}
        </>
      )}
      <InstallCards />
      {ready && <p className="text-sm text-green-500">ComfyUI is ready</p>}
      <ErrorText text={job.error} />
      <div className="flex justify-between gap-2 border-t pt-4" style={{ borderColor: "var(--ob-line)" }}>
        {foundComplete || ready ? (
          <>
            <span />
            <button type="button" className="kh-ob-btn kh-ob-primary" onClick={next}>
              Continue
            </button>
          </>
        ) : (
          !installing && (
            <>
              <button type="button" className="kh-ob-btn" onClick={() => void rescanComfy()}>
                Re-Scan
              </button>
              <button type="button" className="kh-ob-btn kh-ob-quiet" onClick={next}>
                Skip for now
              </button>
            </>
          )
        )}
      </div>
    </div>
  );
}
