// The document step: the small embedding model document chat needs.
import { useEffect, useState } from "react";
import { formatBytes } from "../../ui/format";
import { embedSizeText, hasEmbeddingModel, installEmbedding } from "../embedding_setup";
import { errorMessage } from "../installer_text";
import { ErrorText, ProgressBar } from "../JobCard";
import { onboarding } from "../store";
import { useEffectiveKind } from "./ModelsStep";

export function EmbeddingsStep() {
  const kind = useEffectiveKind();
  const [present, setPresent] = useState(false);
  const [installing, setInstalling] = useState(false);
  const [installed, setInstalled] = useState(false);
  const [progress, setProgress] = useState<{ completed: number; total: number } | null>(null);
  const [error, setError] = useState("");
  useEffect(() => {
    let alive = true;
    void hasEmbeddingModel(kind).then((found) => alive && setPresent(found));
    return () => {
      alive = false;
    };
  }, [kind]);
  const size = embedSizeText(kind);
  const install = async () => {
    setError("");
    setInstalling(true);
    setProgress(null);
    try {
      await installEmbedding({ kind, onProgress: (completed, total) => setProgress({ completed, total }) });
      setInstalled(true);
    } catch (failure) {
      setError(errorMessage(failure));
    } finally {
      setInstalling(false);
    }
  };
  return (
    <div className="flex flex-col gap-5">
      <div className="flex flex-col gap-1 text-center">
        <h2 className="text-2xl font-semibold">Document Chat (optional)</h2>
        <p className="kh-ob-dim text-sm">
          Drop a PDF, Word doc, or text file into chat and the model can answer questions about it. Needs a small embedding model.
        </p>
      </div>
      {present ? (
        <p className="text-sm text-green-500">Embedding model already installed, Document Chat is ready.</p>
      ) : (
        <div className="kh-ob-card flex flex-col gap-2 p-4">
          <span className="font-medium">nomic-embed-text</span>
          <span className="kh-ob-dim text-sm">
            Standard embedding model from Nomic AI. Used purely on-device to chunk and retrieve your documents, never sent anywhere.
          </span>
          <span className="kh-ob-dim text-xs">{kind === "ollama" ? "274 MB · runs on any CPU" : "84 MB · bundled engine, runs on any CPU"}</span>
          {installing &&
            (progress && progress.total > 0 ? (
              <>
                <ProgressBar done={progress.completed} total={progress.total} />
                <span className="kh-ob-dim text-xs tabular-nums">
                  {formatBytes(progress.completed)} / {formatBytes(progress.total)}
                </span>
              </>
            ) : (
              <span className="kh-ob-dim text-xs">Starting…</span>
            ))}
          {installed ? (
            <p className="text-sm text-green-500">Installed. Document Chat is ready.</p>
          ) : (
            <button type="button" className="kh-ob-btn self-start" disabled={installing} onClick={() => void install()}>
              Install nomic-embed-text ({size})
            </button>
          )}
          <ErrorText text={error} />
        </div>
      )}
      <div className="flex justify-end gap-2 border-t pt-4" style={{ borderColor: "var(--ob-line)" }}>
        <button
          type="button"
          className={present || installed ? "kh-ob-btn kh-ob-primary" : "kh-ob-btn kh-ob-quiet"}
          disabled={installing}
          onClick={() => onboarding().goTo("done")}
        >
          {present || installed ? "Continue" : "Skip for now"}
        </button>
      </div>
    </div>
  );
}
