// The "Local API" section: one OpenAI-compatible address for every model on
// this machine, with its port, reach, browser origins, token and usage.
import { useEffect, useState } from "react";
import { hydrateLocalApiToken, originsSummary, portProblem, startProblem, useLocalApiStore } from "../../local_api";
import { SwitchRow } from "../controls";
import { TokenBlock } from "./local_api/TokenBlock";
import { UsageBlock } from "./local_api/UsageBlock";
import { BUTTON_CLASS, INPUT_CLASS } from "./storage/FolderField";

const LAN_TEXT = "Any device on your network can reach the API, guests on the same Wi-Fi included. The token is then the only boundary.";
const LOCAL_TEXT = "Only programs on this machine reach the API. Other devices on the network do not.";

function ErrorLine({ text }: { text: string | null }) {
  if (!text) return null;
  return (
    <p role="alert" className="text-xs text-red-400">
      {text}
    </p>
  );
}

function OriginsField() {
  const origins = useLocalApiStore((state) => state.corsOrigins);
  const running = useLocalApiStore((state) => state.laeuft);
  const [draft, setDraft] = useState<string | null>(null);
  return (
    <label className="block space-y-1">
      <span>Browser access. Leave empty if no web page should use the API.</span>
      <input
        className={INPUT_CLASS}
        aria-label="Browser access"
        placeholder="http://localhost:3000"
        disabled={running}
        value={draft ?? origins.join(", ")}
        onChange={(event) => {
          setDraft(event.target.value);
          useLocalApiStore.getState().setCors(event.target.value);
        }}
        onBlur={() => setDraft(null)}
      />
      <span className="block text-xs opacity-70">{originsSummary(origins)}</span>
    </label>
  );
}

function PortField() {
  const port = useLocalApiStore((state) => state.port);
  const running = useLocalApiStore((state) => state.laeuft);
  const problem = portProblem(port);
  return (
    <div className="space-y-1">
      <label className="flex items-center justify-between gap-3">
        <span>Port</span>
        <input
          type="number"
          inputMode="numeric"
          className={`${INPUT_CLASS} max-w-[8rem] text-right tabular-nums`}
          aria-label="Port"
          disabled={running}
          value={Number.isFinite(port) ? String(port) : ""}
          onChange={(event) => useLocalApiStore.getState().setPort(event.target.value.trim() === "" ? Number.NaN : Number(event.target.value))}
        />
      </label>
      <ErrorLine text={problem} />
    </div>
  );
}

export function LocalApiSection() {
  const { laeuft, lan, token, port, fehler, adresse } = useLocalApiStore();
  useEffect(() => {
    void useLocalApiStore.getState().auffrischen();
    void hydrateLocalApiToken();
  }, []);
  const problem = laeuft ? null : startProblem(token, port);
  const store = useLocalApiStore.getState;
  return (
    <>
      <p className="opacity-80">
        One OpenAI-compatible address for every model on this machine: Velto Engine, Ollama and LM Studio under a single URL. Anything that can talk to
        OpenAI can talk to your local models through it.
      </p>
      <div className="flex items-start justify-between gap-3">
        <div className="space-y-1">
          <p className="font-medium">Local API</p>
          <p className="text-xs opacity-70">{lan ? LAN_TEXT : LOCAL_TEXT}</p>
          {laeuft && adresse && <p className="text-xs text-emerald-400">Running on {adresse}.</p>}
        </div>
        {laeuft ? (
          <button type="button" className={BUTTON_CLASS} onClick={() => void store().stoppen()}>
            Stop
          </button>
        ) : (
          <button type="button" className="kh-primary shrink-0" disabled={!!problem} onClick={() => void store().starten()}>
            Start
          </button>
        )}
      </div>
      {problem && problem !== portProblem(port) && <ErrorLine text={problem} />}
      {fehler && fehler !== problem && <ErrorLine text={fehler} />}
      <PortField />
      <div className="flex items-center justify-between gap-3">
        <span>Reachable on the network</span>
        <span className="w-40">
          <SwitchRow label={lan ? "LAN" : "this machine only"} on={lan} change={(on) => store().setLan(on)} />
        </span>
      </div>
      <OriginsField />
      <TokenBlock />
      {laeuft && <UsageBlock />}
    </>
  );
}
