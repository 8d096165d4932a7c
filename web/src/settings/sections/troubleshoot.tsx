// The "Troubleshoot" section: a one-shot probe of the local backends and the
// host, and where today's log file is.
import { useCallback, useEffect, useRef, useState } from "react";
import { backendCall } from "../../bridge/backend";
import { isDesktopShell, isMacOS } from "../../bridge/shell";
import { useProviderStore } from "../../providers/provider_store";
import { formatBytes } from "../../ui/format";
import {
  backendBadge,
  explainProbeFailure,
  hostRows,
  LOG_BROWSER_TEXT,
  readHealthReport,
  type BackendProbe,
  type BadgeTone,
  type HealthReport,
  type ProbeFailure,
} from "../health_rules";

const FLASH_MS = 1500;
const LM_STUDIO_NAME = "LM Studio";

const TONE_CLASSES: Record<BadgeTone, string> = {
  ok: "bg-green-600/15 text-green-700",
  muted: "bg-gray-500/15 opacity-80",
  warn: "bg-amber-500/20 text-amber-700",
  error: "bg-red-600/15 text-red-700",
};

function errorText(error: unknown): string {
  return error instanceof Error ? error.message : String(error);
}

function lmStudioBase(): string | null {
  const slot = useProviderStore.getState().providers.openai;
  return slot?.name === LM_STUDIO_NAME && slot.baseUrl ? slot.baseUrl : null;
}

function BackendRow({ name, probe, switchedOff = false }: { name: string; probe: BackendProbe; switchedOff?: boolean }) {
  const badge = backendBadge(probe.status, switchedOff);
  return (
    <li className="flex items-center justify-between gap-2 text-xs" data-kh-backend={name}>
      <span>{name}</span>
      <span className={`rounded px-2 py-0.5 ${TONE_CLASSES[badge.tone]}`} title={probe.detail || probe.endpoint}>
        {badge.label}
      </span>
    </li>
  );
}

function ProbeReport({ report, mac }: { report: HealthReport; mac: boolean }) {
  const ollamaOff = useProviderStore((state) => state.providers.ollama?.enabled === false);
  return (
    <div className="space-y-3" data-kh-probe-report="">
      <div>
        <h4 className="text-xs font-semibold">Backends</h4>
        <ul className="mt-1 space-y-1">
          <BackendRow name="Ollama" probe={report.ollama} switchedOff={ollamaOff} />
          {!mac && <BackendRow name="ComfyUI" probe={report.comfyui} />}
          <BackendRow name="LM Studio" probe={report.lm_studio} />
        </ul>
      </div>
      <div>
        <h4 className="text-xs font-semibold">Host</h4>
        <dl className="mt-1 grid grid-cols-[auto_1fr] gap-x-3 gap-y-1 text-xs">
          {hostRows(report, mac).map((row) => (
            <div key={row.label} className="contents">
              <dt className="opacity-70">{row.label}</dt>
              <dd className={row.warn ? "text-red-600" : undefined}>{row.value}</dd>
            </div>
          ))}
        </dl>
      </div>
    </div>
  );
}

interface LogFile {
  dir: string;
  file: string;
  exists: boolean;
  size_bytes: number;
}

function LogFileRows() {
  const [log, setLog] = useState<LogFile | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [flash, setFlash] = useState<"opened" | "copied" | null>(null);
  const timer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  useEffect(() => {
    let live = true;
    backendCall("log_file_path")
      .then((answer) => live && setLog(answer))
      .catch((failure) => live && setError(errorText(failure)));
    return () => {
      live = false;
      clearTimeout(timer.current);
    };
  }, []);
  const show = (what: "opened" | "copied") => {
    setFlash(what);
    clearTimeout(timer.current);
    timer.current = setTimeout(() => setFlash(null), FLASH_MS);
  };
  async function openFolder() {
    setError(null);
    try {
      await backendCall("log_reveal");
      show("opened");
    } catch (failure) {
      setError(errorText(failure));
    }
  }
  async function copyPath() {
    if (!log) return;
    setError(null);
    try {
      await navigator.clipboard.writeText(log.dir);
      show("copied");
    } catch (failure) {
      setError(errorText(failure));
    }
  }
  return (
    <div className="space-y-1" data-kh-log-file="">
      {log && (
        <>
          <p className="break-all font-mono text-xs">{log.file}</p>
          <p className="text-xs opacity-70">{log.exists ? `today's file: ${formatBytes(log.size_bytes)}` : "nothing logged yet today"}</p>
          <div className="flex gap-2">
            <button type="button" className="kh-control" onClick={openFolder}>
              {flash === "opened" ? "Opened" : "Open folder"}
            </button>
            <button type="button" className="kh-control" onClick={copyPath}>
              {flash === "copied" ? "Copied" : "Copy path"}
            </button>
          </div>
        </>
      )}
      {error && <p className="text-xs text-red-600">{error}</p>}
    </div>
  );
}

export function TroubleshootSection() {
  const shell = isDesktopShell();
  const mac = isMacOS();
  const [report, setReport] = useState<HealthReport | null>(null);
  const [failure, setFailure] = useState<ProbeFailure | null>(null);
  const [probing, setProbing] = useState(false);
  const live = useRef(true);

  const probe = useCallback(async () => {
    setProbing(true);
    setFailure(null);
    try {
      const answer = await backendCall("system_health", { lmStudioBase: lmStudioBase() });
      if (live.current) setReport(readHealthReport(answer));
    } catch (error) {
      if (live.current) {
        setReport(null);
        setFailure(explainProbeFailure(errorText(error), shell));
      }
    } finally {
      if (live.current) setProbing(false);
    }
  }, [shell]);

  useEffect(() => {
    live.current = true;
    void probe();
    return () => {
      live.current = false;
    };
  }, [probe]);

  return (
    <div className="space-y-3" data-kh-section="troubleshoot">
      <div className="flex items-center justify-between">
        <p className="text-xs opacity-70">A quick look at the local backends and this computer.</p>
        <button type="button" className="kh-control" disabled={probing} onClick={() => void probe()}>
          {probing ? "Probing…" : "Re-probe"}
        </button>
      </div>
      {failure && (
        <div role={failure.neutral ? "note" : "alert"} className={`text-xs ${failure.neutral ? "opacity-80" : "text-red-600"}`}>
          <p>{failure.lead}</p>
          {failure.detail && <p className="mt-1 break-words opacity-80">{`Details: ${failure.detail}`}</p>}
        </div>
      )}
      {report && <ProbeReport report={report} mac={mac} />}
      <div>
        <h4 className="text-xs font-semibold">Log file</h4>
        {shell ? <LogFileRows /> : <p className="text-xs opacity-70">{LOG_BROWSER_TEXT}</p>}
      </div>
    </div>
  );
}
