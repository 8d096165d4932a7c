// The Document Chat side panel of a conversation: the switch, the install
// prompt and pull progress, the drop zone, the documents and the passages the
// last question retrieved.
import { ChevronDown, ChevronRight, FileText, File as FileIcon, PanelRightClose, Power, Trash2, Upload, X } from "lucide-react";
import { useEffect, useRef, useState, type DragEvent } from "react";
import { useSettingsStore } from "../stores/settings_store";
import { formatBytes } from "../ui/format";
import { useDocumentChat } from "./document_chat";
import { lanePrivacyLine } from "./embedding_lane";
import { useEmbeddingLane } from "./use_embedding_lane";
import {
  DOCUMENT_ACCEPT,
  PANEL_TEXTS,
  chunkPreview,
  clearAllQuestion,
  embeddingFooter,
  extensionOf,
  indexingText,
  installPromptText,
  isAcceptedDocument,
  pullPercent,
  pullStatusLine,
  queuedFilesText,
  retrievedChunksLabel,
  scoreBadge,
  unsupportedTypeText,
} from "./panel_texts";
import { useRagStore } from "./rag_store";

export const PANEL_WIDTH_PX = 280;

const BADGE_CLASS = { green: "bg-emerald-600/80", grey: "bg-white/20", red: "bg-red-600/80" } as const;

export interface DocumentChatPanelProps {
  conversationId: string | null;
  onClose: () => void;
  /** The active model's context window in tokens, for the small-window warning. */
  contextWindow?: () => Promise<number | null>;
  /** Asks before clearing every document (defaults to the window's confirm). */
  confirm?: (question: string) => boolean | Promise<boolean>;
}

/** Hands the files to `upload` in order; answers the error text to show (the last failure wins). */
export async function takeFiles(files: readonly File[], upload: (file: File) => Promise<unknown>): Promise<string | null> {
  let error: string | null = null;
  for (const file of files) {
    if (!isAcceptedDocument(file.name)) {
      error = unsupportedTypeText(extensionOf(file.name));
      continue;
    }
    try {
      await upload(file);
    } catch (failure) {
      error = failure instanceof Error ? failure.message : String(failure);
    }
  }
  return error;
}

function Header({ children, onClose }: { children?: React.ReactNode; onClose: () => void }) {
  return (
    <div className="flex items-center gap-1 border-b border-white/10 px-3 py-2">
      <span className="flex-1 text-sm font-semibold">{PANEL_TEXTS.title}</span>
      {children}
      <button type="button" aria-label={PANEL_TEXTS.collapse} title={PANEL_TEXTS.collapse} onClick={onClose}>
        <PanelRightClose size={16} />
      </button>
    </div>
  );
}

export function DocumentChatPanel({ conversationId, onClose, contextWindow, confirm }: DocumentChatPanelProps) {
  const docs = useDocumentChat(conversationId, contextWindow);
  const embeddingModel = useRagStore((state) => state.embeddingModel);
  const lastRetrieved = useRagStore((state) => state.lastRetrievedChunks);
  const pullProgress = useRagStore((state) => state.embeddingPullProgress);
  const installPrompt = useRagStore((state) => state.embeddingInstallPrompt);
  const queued = useRagStore((state) => state.embeddingQueuedFiles.length);
  const retrievalError = useRagStore((state) => state.retrievalError);
  const cloudMode = useSettingsStore((state) => state.settings.appMode === "cloud");
  const lane = useEmbeddingLane(cloudMode);
  const [dragOver, setDragOver] = useState(false);
  const [uploadError, setUploadError] = useState<string | null>(null);
  const [listOpen, setListOpen] = useState(false);
  const chooser = useRef<HTMLInputElement>(null);

  useEffect(() => {
    if (!conversationId) return;
    const state = useRagStore.getState();
    if (state.embeddingInstallPrompt || state.pullingEmbeddingModel) return;
    docs
      .ensureEmbeddingModel()
      .then((ready) => {
        if (!ready) useRagStore.getState().setEmbeddingInstallPrompt({ conversationId, message: "" });
      })
      .catch(() => undefined);
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [conversationId]);

  if (!conversationId) {
    return (
      <aside style={{ width: PANEL_WIDTH_PX }} className="flex shrink-0 flex-col border-l border-white/10" data-testid="document-chat-panel">
        <Header onClose={onClose} />
        <div className="p-4 text-sm">
          <p className="font-medium">{PANEL_TEXTS.noConversation}</p>
          <p className="opacity-70">{PANEL_TEXTS.noConversationDetail}</p>
        </div>
      </aside>
    );
  }

  const choose = async (files: File[]) => {
    setUploadError(null);
    setUploadError(await takeFiles(files, docs.uploadDocument));
  };

  const onDrop = (event: DragEvent<HTMLDivElement>) => {
    event.preventDefault();
    setDragOver(false);
    void choose(Array.from(event.dataTransfer?.files ?? []));
  };

  const clearAll = async () => {
    const question = clearAllQuestion(docs.documents.length);
    const ok = confirm ? await confirm(question) : window.confirm(question);
    if (ok) await docs.clearAll();
  };

  const privacy = cloudMode ? lanePrivacyLine(lane) : null;
  const showPrompt = installPrompt !== null && !docs.pullingEmbeddingModel;
  const namesById = new Map(docs.documents.map((doc) => [doc.id, doc.name]));
  const percent = pullProgress && pullProgress.total > 0 ? pullPercent(pullProgress.completed, pullProgress.total) : null;

  return (
    <aside style={{ width: PANEL_WIDTH_PX }} className="flex shrink-0 flex-col overflow-y-auto border-l border-white/10 text-sm" data-testid="document-chat-panel">
      <Header onClose={onClose}>
        <button
          type="button"
          aria-pressed={docs.isEnabled}
          aria-label={docs.isEnabled ? PANEL_TEXTS.disable : PANEL_TEXTS.enable}
          title={docs.isEnabled ? PANEL_TEXTS.disable : PANEL_TEXTS.enable}
          className={docs.isEnabled ? "text-emerald-400" : "opacity-60"}
          onClick={docs.toggleRAG}
        >
          <Power size={16} />
        </button>
        {docs.documents.length > 0 && (
          <button type="button" aria-label={PANEL_TEXTS.clearAll} title={PANEL_TEXTS.clearAll} onClick={() => void clearAll()}>
            <Trash2 size={16} />
          </button>
        )}
      </Header>
      <div className="flex flex-col gap-2 p-3">
        {privacy && <p className="text-xs opacity-70">{privacy}</p>}
        {retrievalError && <div role="alert" className="rounded bg-red-900/40 px-2 py-1">{retrievalError}</div>}
        {docs.contextWarning && <div className="rounded bg-white/5 px-2 py-1 text-xs opacity-80">{docs.contextWarning}</div>}
        {showPrompt && (
          <div className="rounded border border-white/10 p-2" data-testid="embedding-install-prompt">
            <p className="font-medium">{PANEL_TEXTS.installTitle}</p>
            <p className="opacity-80">{installPromptText(embeddingModel)}</p>
            {queued > 0 && <p className="text-xs opacity-70">{queuedFilesText(queued)}</p>}
            <div className="mt-2 flex gap-2">
              <button
                type="button"
                className="rounded bg-white/15 px-2 py-1"
                onClick={() => void docs.installEmbeddingAndDrainQueue().catch((error) => setUploadError(error instanceof Error ? error.message : String(error)))}
              >
                {PANEL_TEXTS.download}
              </button>
              <button type="button" className="rounded px-2 py-1" onClick={docs.cancelEmbeddingInstall}>
                {PANEL_TEXTS.cancel}
              </button>
            </div>
          </div>
        )}
        {docs.pullingEmbeddingModel && (
          <div data-testid="embedding-pull-progress">
            <p>{pullStatusLine(pullProgress?.status)}</p>
            {percent !== null && pullProgress ? (
              <>
                <div className="h-1.5 rounded bg-white/10" role="progressbar" aria-valuenow={Math.round(percent)}>
                  <div className="h-full rounded bg-white/60" style={{ width: `${percent}%` }} />
                </div>
                <p className="text-xs opacity-70">
                  {formatBytes(pullProgress.completed)} / {formatBytes(pullProgress.total)} · {Math.round(percent)}%
                </p>
              </>
            ) : (
              <div className="h-1.5 animate-pulse rounded bg-white/30" role="progressbar" />
            )}
          </div>
        )}
        {!docs.isEnabled && docs.documents.length === 0 && <p className="opacity-70">{PANEL_TEXTS.intro}</p>}
        {docs.documents.length > 0 && !docs.chunksLoaded && <p className="opacity-70">{PANEL_TEXTS.loading}</p>}
        <div
          role="button"
          tabIndex={0}
          data-testid="document-drop-zone"
          className={`flex cursor-pointer flex-col items-center gap-1 rounded border border-dashed p-3 ${dragOver ? "border-white/70 bg-white/10" : "border-white/20"}`}
          onClick={() => chooser.current?.click()}
          onKeyDown={(event) => {
            if (event.key === "Enter" || event.key === " ") chooser.current?.click();
          }}
          onDragOver={(event) => {
            event.preventDefault();
            setDragOver(true);
          }}
          onDragLeave={() => setDragOver(false)}
          onDrop={onDrop}
        >
          <Upload size={18} />
          <span>{PANEL_TEXTS.drop}</span>
          <span className="text-xs opacity-60">{PANEL_TEXTS.dropKinds}</span>
        </div>
        <input
          ref={chooser}
          type="file"
          accept={DOCUMENT_ACCEPT}
          multiple
          hidden
          data-testid="document-file-input"
          onChange={(event) => {
            const files = Array.from(event.target.files ?? []);
            event.target.value = "";
            void choose(files);
          }}
        />
        {uploadError && (
          <div role="alert" className="flex items-start gap-1 rounded bg-red-900/40 px-2 py-1">
            <span className="flex-1">{uploadError}</span>
            <button type="button" aria-label="Dismiss" onClick={() => setUploadError(null)}>
              <X size={12} />
            </button>
          </div>
        )}
        {docs.isIndexing && docs.indexingProgress && (
          <div>
            <p>{indexingText(docs.indexingProgress.current, docs.indexingProgress.total)}</p>
            <div className="h-1.5 rounded bg-white/10">
              <div
                className="h-full rounded bg-white/60"
                style={{ width: `${docs.indexingProgress.total > 0 ? (docs.indexingProgress.current / docs.indexingProgress.total) * 100 : 0}%` }}
              />
            </div>
          </div>
        )}
        {docs.documents.length === 0 && !docs.isIndexing ? (
          <p className="opacity-60">{PANEL_TEXTS.noDocuments}</p>
        ) : (
          <ul className="flex flex-col gap-1">
            {docs.documents.map((doc) => (
              <li key={doc.id} className="flex items-center gap-2 rounded bg-white/5 px-2 py-1">
                {doc.type === "txt" ? <FileText size={14} /> : <FileIcon size={14} />}
                <span className="flex-1 truncate">{doc.name}</span>
                <span className="text-xs opacity-60">{doc.chunkCount} chunks</span>
                <button type="button" aria-label={PANEL_TEXTS.remove} title={PANEL_TEXTS.remove} onClick={() => void docs.removeDocument(doc.id)}>
                  <X size={12} />
                </button>
              </li>
            ))}
          </ul>
        )}
        {docs.isEnabled && lastRetrieved.length > 0 && (
          <div>
            <button type="button" className="flex items-center gap-1" aria-expanded={listOpen} onClick={() => setListOpen(!listOpen)}>
              {listOpen ? <ChevronDown size={14} /> : <ChevronRight size={14} />}
              {retrievedChunksLabel(lastRetrieved.length)}
            </button>
            {listOpen && (
              <ul className="mt-1 flex flex-col gap-1">
                {lastRetrieved.map((entry) => (
                  <li key={entry.id} className="rounded bg-white/5 px-2 py-1 text-xs" data-testid="retrieved-chunk">
                    <span className={`mr-1 rounded px-1 ${BADGE_CLASS[scoreBadge(entry.score)]}`} data-badge={scoreBadge(entry.score)}>
                      {entry.score.toFixed(3)}
                    </span>
                    <span className="font-medium">{namesById.get(entry.documentId) ?? PANEL_TEXTS.unknownDocument}</span>
                    <p className="opacity-70">{chunkPreview(entry.content)}</p>
                  </li>
                ))}
              </ul>
            )}
          </div>
        )}
      </div>
      <footer className="mt-auto border-t border-white/10 px-3 py-2 text-xs opacity-60">{embeddingFooter(embeddingModel)}</footer>
    </aside>
  );
}
