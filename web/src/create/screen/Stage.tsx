// The stage in the middle of the Create screen: progress while a run goes,
// then the setup cards, the training photos, the drop zone, the source, the
// result or the empty state, whichever comes first.
import { Loader2, Upload } from "lucide-react";
import { useEffect, useRef, useState, type DragEvent, type ReactNode } from "react";
import { useCreateStore, type GalleryItem } from "../create_store";
import type { BundleKind, SetupCapability } from "../readiness/types";
import { modeById } from "../modes";
import {
  againText,
  DROP_BROWSE_TEXT,
  DROP_FOLDER_TEXT,
  DROP_GALLERY_TEXT,
  DROP_GALLERY_TITLE,
  DROP_LIST_TEXT,
  dropZoneTitle,
  emptyStateTitle,
  GALLERY_PICKS,
  sourceInstruction,
  type StageKind,
} from "./stage_rules";
import { BundleSetupCard, CapabilitySetupCard, GALLERY_DRAG_TYPE, ReferenceStrip, ResultView, TrainPhotoArea, acceptIntoStage, pickGalleryImage, resultMediaUrl } from "./parts";

export const LOADER_HINT_MS = 12_000;
export const LOADING_INTO_MEMORY_TEXT = "Loading the model into memory...";

const isLoaderPhase = (phase: string) => phase.startsWith("loading");

function pulseClass(phase: string): string {
  if (isLoaderPhase(phase)) return "animate-spin [animation-duration:3s]";
  if (phase === "sampling") return "animate-pulse [animation-duration:1.2s]";
  return "animate-pulse [animation-duration:2s]";
}

export function ProgressView({ isMac, fitHint, queue }: { isMac: boolean; fitHint: string; queue?: ReactNode }) {
  const progress = useCreateStore((s) => s.progress);
  const text = useCreateStore((s) => s.progressText);
  const phase = useCreateStore((s) => s.progressPhase);
  const [loaderSince, setLoaderSince] = useState<number | null>(null);
  const [longLoad, setLongLoad] = useState(false);
  useEffect(() => {
    if (!isLoaderPhase(phase)) {
      setLoaderSince(null);
      setLongLoad(false);
      return;
    }
    setLoaderSince((was) => was ?? Date.now());
    const timer = setTimeout(() => setLongLoad(true), LOADER_HINT_MS);
    return () => clearTimeout(timer);
  }, [phase]);
  void loaderSince;
  return (
    <div data-stage="progress" className="flex h-full flex-col items-center justify-center gap-3 p-6 text-center">
      <Loader2 size={32} className={pulseClass(phase)} aria-hidden />
      {queue}
      <p className="text-sm" data-progress-text>
        {text || "Generating…"}
      </p>
      {longLoad && !isMac && (
        <div className="text-xs opacity-70">
          <p>{LOADING_INTO_MEMORY_TEXT}</p>
          {fitHint && <p>{fitHint}</p>}
        </div>
      )}
      {progress > 0 && (
        <div role="progressbar" aria-valuenow={Math.round(progress)} aria-valuemin={0} aria-valuemax={100} className="h-1.5 w-64 overflow-hidden rounded bg-black/10 dark:bg-white/10">
          <div className="h-full bg-[var(--accent,#6366f1)] transition-[width]" style={{ width: `${Math.min(100, progress)}%` }} />
        </div>
      )}
    </div>
  );
}

export function DropZone({ intent, listPossible, savedCharacters }: { intent: string; listPossible: boolean; savedCharacters?: ReactNode }) {
  const gallery = useCreateStore((s) => s.gallery);
  const fileInput = useRef<HTMLInputElement>(null);
  const folderInput = useRef<HTMLInputElement>(null);
  const [message, setMessage] = useState<string | null>(null);
  const [over, setOver] = useState(false);
  const picks = gallery.filter((item) => item.type === "image" && !item.unavailable).slice(0, GALLERY_PICKS);

  const take = async (files: File[] | DataTransfer, folder = false) => setMessage(await acceptIntoStage(files, { folder }));
  const onDrop = (event: DragEvent) => {
    event.preventDefault();
    setOver(false);
    const galleryId = event.dataTransfer.getData(GALLERY_DRAG_TYPE);
    if (galleryId) {
      const item = gallery.find((entry) => entry.id === galleryId);
      if (item) void pickGalleryImage(item).then(setMessage);
      return;
    }
    void take(event.dataTransfer);
  };

  return (
    <div
      data-stage="drop-zone"
      onDragOver={(event) => {
        event.preventDefault();
        setOver(true);
      }}
      onDragLeave={() => setOver(false)}
      onDrop={onDrop}
      className={`m-4 flex flex-1 flex-col items-center justify-center gap-2 rounded-2xl border-2 border-dashed p-6 text-center ${
        over ? "border-[var(--accent,#6366f1)]" : "border-black/15 dark:border-white/15"
      }`}
    >
      <button type="button" className="flex flex-col items-center gap-2" onClick={() => fileInput.current?.click()}>
        <Upload size={28} aria-hidden />
        <span className="text-base font-medium">{dropZoneTitle(intent)}</span>
        <span className="text-xs opacity-70">{DROP_BROWSE_TEXT}</span>
      </button>
      <input
        ref={fileInput}
        type="file"
        hidden
        accept="image/png,image/jpeg,image/webp,image/*"
        multiple={listPossible}
        onChange={(event) => {
          const files = [...(event.target.files ?? [])];
          event.target.value = "";
          if (files.length) void take(files);
        }}
      />
      {listPossible && (
        <>
          <span className="text-xs opacity-70">{DROP_LIST_TEXT}</span>
          <button type="button" className="text-xs underline" onClick={() => folderInput.current?.click()}>
            {DROP_FOLDER_TEXT}
          </button>
          <input
            ref={folderInput}
            type="file"
            hidden
            {...({ webkitdirectory: "" } as Record<string, string>)}
            onChange={(event) => {
              const files = [...(event.target.files ?? [])];
              event.target.value = "";
              if (files.length) void take(files, true);
            }}
          />
        </>
      )}
      {savedCharacters}
      {picks.length > 0 && (
        <div className="mt-2 flex flex-col items-center gap-1">
          <span className="text-xs opacity-70">{DROP_GALLERY_TEXT}</span>
          <div className="flex flex-wrap justify-center gap-1">
            {picks.map((item) => (
              <button key={item.id} type="button" title={DROP_GALLERY_TITLE} onClick={() => void pickGalleryImage(item).then(setMessage)}>
                <img src={resultMediaUrl(item)} alt="" className="h-12 w-12 rounded object-cover" />
              </button>
            ))}
          </div>
        </div>
      )}
      {message && (
        <p role="alert" className="text-xs text-red-500">
          {message}
        </p>
      )}
    </div>
  );
}

export interface SourceViewProps {
  intent: string;
  instruction: Parameters<typeof sourceInstruction>[0];
  showMaskMark: boolean;
  onPaintMask?: () => void;
  listStrip?: ReactNode;
}

export function SourceView({ intent, instruction, showMaskMark, onPaintMask, listStrip }: SourceViewProps) {
  const source = useCreateStore((s) => s.source);
  const mask = useCreateStore((s) => s.mask);
  const changeInput = useRef<HTMLInputElement>(null);
  const [message, setMessage] = useState<string | null>(null);
  if (!source) return null;
  const mode = modeById(intent);
  return (
    <div data-stage="source" className="flex h-full flex-col items-center justify-center gap-2 p-4">
      <div className="relative">
        <img src={source.url} alt={source.name ?? "Source image"} className="max-h-[50vh] max-w-full rounded-lg" />
        {showMaskMark && mask && <span className="absolute left-2 top-2 rounded bg-black/60 px-2 py-0.5 text-xs text-white">mask painted</span>}
      </div>
      <div className="flex flex-wrap justify-center gap-2">
        <button type="button" className="kh-control" onClick={() => useCreateStore.getState().setSource(null)}>
          Remove image
        </button>
        {mode?.allowsMask && onPaintMask && (
          <button type="button" className="kh-control" onClick={onPaintMask}>
            {mask ? "Edit mask" : "Paint mask"}
          </button>
        )}
        <button type="button" className="kh-control" onClick={() => changeInput.current?.click()}>
          Change image
        </button>
        <input
          ref={changeInput}
          type="file"
          hidden
          accept="image/png,image/jpeg,image/webp,image/*"
          onChange={(event) => {
            const files = [...(event.target.files ?? [])];
            event.target.value = "";
            if (files.length) void acceptIntoStage(files, { folder: false }).then(setMessage);
          }}
        />
      </div>
      <ReferenceStrip />
      {listStrip}
      <p className="text-sm opacity-80" data-instruction>
        {sourceInstruction(instruction)}
      </p>
      {message && (
        <p role="alert" className="text-xs text-red-500">
          {message}
        </p>
      )}
    </div>
  );
}

export interface ResultStageProps {
  intent: string;
  needsSource: boolean;
  openMaskEditor: () => void;
  openFrames: (item: GalleryItem) => void;
  laneFacts: { edit: boolean; animate: boolean };
}

export function ResultStage({ intent, needsSource, openMaskEditor, openFrames, laneFacts }: ResultStageProps) {
  const source = useCreateStore((s) => s.source);
  return (
    <div className="flex h-full flex-wrap items-start justify-center gap-4">
      {needsSource && source && (
        <div className="flex flex-col items-center gap-1 p-4">
          <img src={source.url} alt="Source image" className="max-h-[40vh] max-w-xs rounded-lg" />
          <span className="text-xs opacity-70">{againText(intent)}</span>
        </div>
      )}
      <div data-stage="result" className="min-w-0 flex-1">
        <ResultView openMaskEditor={openMaskEditor} openFrames={openFrames} editAvailable={laneFacts.edit} animateAvailable={laneFacts.animate} />
      </div>
    </div>
  );
}

export function EmptyState({ intent, examples, onExample }: { intent: string; examples: readonly string[]; onExample: (text: string) => void }) {
  const mode = modeById(intent);
  return (
    <div data-stage="empty" className="flex h-full flex-col items-center justify-center gap-3 p-6 text-center">
      <h2 className="text-xl font-semibold">{emptyStateTitle(intent)}</h2>
      {examples.length > 0 && (
        <div className="flex max-w-2xl flex-wrap justify-center gap-2">
          {examples.map((text) => (
            <button key={text} type="button" className="rounded-full border border-black/10 px-3 py-1 text-xs hover:bg-black/5 dark:border-white/10 dark:hover:bg-white/5" onClick={() => onExample(text)}>
              {text}
            </button>
          ))}
        </div>
      )}
      {mode && (
        <span className="cursor-help text-xs opacity-60" title={mode.label}>
          ?
        </span>
      )}
    </div>
  );
}

export function SetupCard({ kind, bundle, capability }: { kind: StageKind; bundle: BundleKind | null; capability: SetupCapability | null }) {
  if (kind === "bundle-card" && bundle) return <BundleSetupCard kind={bundle} />;
  if (kind === "capability-card" && capability) return <CapabilitySetupCard capability={capability} />;
  return null;
}

export { TrainPhotoArea };
