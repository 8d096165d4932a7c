// Ollama's own model store, and importing the GGUF files found there (and in
// LM Studio's models folder) into the Velto Engine's models.
import { useState } from "react";
import { importLocalModel, listBundledModels, listImportableModels } from "../../../engine";
import { errorMessage } from "../../../errors/provider_errors";
import { formatBytes } from "../../../ui/format";
import { BUTTON_CLASS } from "./FolderField";
import { MODELS_REFRESH_EVENT } from "./EngineFolderBlock";

export interface ImportCandidate {
  name: string;
  source: string;
  path: string;
  size: number;
  alreadyImported: boolean;
}

export function readCandidates(answer: unknown): ImportCandidate[] {
  const list = answer && typeof answer === "object" ? (answer as { candidates?: unknown }).candidates : undefined;
  if (!Array.isArray(list)) return [];
  return list
    .filter((item): item is Record<string, unknown> => Boolean(item) && typeof item === "object")
    .filter((item) => typeof item.name === "string" && typeof item.path === "string")
    .map((item) => ({
      name: item.name as string,
      source: typeof item.source === "string" ? item.source : "",
      path: item.path as string,
      size: typeof item.size === "number" ? item.size : 0,
      alreadyImported: item.already_imported === true,
    }));
}

export const NOTHING_TO_IMPORT_TEXT = "No importable models found. Looked in the Ollama store and the LM Studio models folder.";

type RowState = { busy: boolean; done: boolean; error: string | null };

export function OllamaImportBlock() {
  const [scanning, setScanning] = useState(false);
  const [candidates, setCandidates] = useState<ImportCandidate[] | null>(null);
  const [scanError, setScanError] = useState<string | null>(null);
  const [rows, setRows] = useState<Record<string, RowState>>({});

  const scan = async () => {
    setScanning(true);
    setScanError(null);
    try {
      setCandidates(readCandidates(await listImportableModels()));
      setRows({});
    } catch (error) {
      setScanError(errorMessage(error));
    } finally {
      setScanning(false);
    }
  };

  const setRow = (path: string, row: RowState) => setRows((all) => ({ ...all, [path]: row }));
  const importOne = async (candidate: ImportCandidate) => {
    setRow(candidate.path, { busy: true, done: false, error: null });
    try {
      await importLocalModel(candidate.path, candidate.name);
      setRow(candidate.path, { busy: false, done: true, error: null });
      await listBundledModels().catch(() => []);
      window.dispatchEvent(new Event(MODELS_REFRESH_EVENT));
    } catch (error) {
      setRow(candidate.path, { busy: false, done: false, error: errorMessage(error) });
    }
  };

  return (
    <div className="space-y-2">
      <div className="font-medium">Ollama</div>
      <p className="text-xs opacity-70">
        Ollama keeps its own model store. Velto AI pulls Ollama models with <code>ollama pull</code>; a folder cannot be set here.
      </p>
      <button type="button" className={BUTTON_CLASS} disabled={scanning} onClick={() => void scan()}>
        {scanning ? "Scanning…" : "Scan for local models"}
      </button>
      {scanError && (
        <p role="alert" className="text-xs text-red-400">
          {scanError}
        </p>
      )}
      {candidates && candidates.length === 0 && <p className="text-xs opacity-70">{NOTHING_TO_IMPORT_TEXT}</p>}
      {candidates && candidates.length > 0 && (
        <ul className="space-y-1 text-xs">
          {candidates.map((candidate) => {
            const row = rows[candidate.path];
            const imported = candidate.alreadyImported || row?.done;
            return (
              <li key={candidate.path} className="flex items-center gap-2">
                <span className="min-w-0 flex-1 truncate" title={candidate.path}>
                  {candidate.name}
                </span>
                <span className="opacity-60">{candidate.source}</span>
                <span className="tabular-nums opacity-60">{formatBytes(candidate.size)}</span>
                {imported ? (
                  <span className="text-emerald-400">Imported</span>
                ) : (
                  <button type="button" className={BUTTON_CLASS} disabled={row?.busy} onClick={() => void importOne(candidate)}>
                    {row?.busy ? "Linking…" : "Import"}
                  </button>
                )}
                {row?.error && (
                  <span role="alert" className="text-red-400">
                    {row.error}
                  </span>
                )}
              </li>
            );
          })}
        </ul>
      )}
    </div>
  );
}
