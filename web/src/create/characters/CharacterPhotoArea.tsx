// The photo area of the train tab: photos dropped or picked, the saved
// characters shelf, a caption under each photo on the local lane, and
// "Describe photos" with the local chat model.
import { X } from "lucide-react";
import { useRef, useState, type DragEvent } from "react";
import { isMacOS } from "../../bridge/shell";
import { useCreateStore } from "../create_store";
import type { MediaInput } from "../store/types";
import { DESCRIBE_HINT, describePhotos, describer, describingText } from "./describe_photos";
import { loadIntoTraining } from "./load_photos";
import { SavedCharacterShelf } from "./SavedCharacterShelf";
import { CAPTION_LIMIT, MIN_TRAIN_PHOTOS, PHOTO_LIMIT, trainFooterText } from "./train_rules";

export const CAPTION_HELP =
  "Optional: under each photo, name what changes from photo to photo, like clothes, hair or place. What you name there is not learned into the trigger word, so the character keeps its face and body but not one outfit. Leave it empty for the plain caption.";

const IMAGE_FILE = /\.(png|jpe?g|webp|bmp|gif|heic|heif)$/i;

function photosFrom(files: readonly File[]): MediaInput[] {
  return files
    .filter((file) => file.type.startsWith("image/") || IMAGE_FILE.test(file.name))
    .map((file) => ({ name: file.name, url: URL.createObjectURL(file), blob: file }));
}

function DescribeButton() {
  const photos = useCreateStore((s) => s.trainImages);
  const captions = useCreateStore((s) => s.trainCaptions);
  const [running, setRunning] = useState<{ done: number; total: number; controller: AbortController } | null>(null);
  const choice = describer();
  const problem = "problem" in choice ? choice.problem : null;
  const start = async () => {
    if ("problem" in choice) return;
    const controller = new AbortController();
    setRunning({ done: 0, total: 0, controller });
    try {
      await describePhotos({
        photos,
        captions,
        provider: choice.provider,
        signal: controller.signal,
        onCaption: (name, caption) => useCreateStore.getState().setTrainCaption(name, caption),
        onProgress: (done, total) => setRunning({ done, total, controller }),
      });
    } finally {
      setRunning(null);
    }
  };
  if (running) {
    return (
      <button type="button" className="text-xs underline" onClick={() => running.controller.abort()}>
        {describingText(running.done, running.total)}
      </button>
    );
  }
  return (
    <div className="flex items-center gap-2 text-xs">
      <button type="button" className="rounded bg-white/10 px-2 py-1 disabled:opacity-50" disabled={!!problem} title={problem ?? DESCRIBE_HINT} onClick={() => void start()}>
        Describe photos
      </button>
      <span className="opacity-60">{problem ?? DESCRIBE_HINT}</span>
    </div>
  );
}

export function CharacterPhotoArea() {
  const backend = useCreateStore((s) => s.backend);
  const photos = useCreateStore((s) => s.trainImages);
  const captions = useCreateStore((s) => s.trainCaptions);
  const input = useRef<HTMLInputElement>(null);
  const limit = PHOTO_LIMIT[backend];
  const local = backend === "local";
  const add = (files: readonly File[]) => useCreateStore.getState().addTrainImages(photosFrom(files));
  const onDrop = (event: DragEvent) => {
    event.preventDefault();
    add(Array.from(event.dataTransfer.files));
  };
  const shelf = (
    <SavedCharacterShelf
      heading={photos.length ? "Add the photos of a saved character" : "or start from a saved character"}
      titleOf={(c) => `Add the ${c.photos.length} photos of ${c.name}`}
      onPick={(c) => loadIntoTraining(c.name, c.photos)}
    />
  );
  return (
    <div className="flex flex-col gap-3" data-testid="character-photo-area">
      <input ref={input} type="file" accept="image/*" multiple hidden onChange={(e) => (add(Array.from(e.target.files ?? [])), (e.target.value = ""))} />
      <div
        className="cursor-pointer rounded-xl border border-dashed border-white/20 p-6 text-center"
        onDragOver={(e) => e.preventDefault()}
        onDrop={onDrop}
        onClick={() => input.current?.click()}
      >
        <div>{`Drop ${MIN_TRAIN_PHOTOS} to ${limit} photos of your character here`}</div>
        {!photos.length && <div className="text-xs opacity-60">One person or character, varied angles and lighting works best</div>}
      </div>
      {shelf}
      {photos.length > 0 && local && <p className="text-xs opacity-70">{CAPTION_HELP}</p>}
      {photos.length > 0 && local && <DescribeButton />}
      {photos.length > 0 && (
        <div className="grid grid-cols-[repeat(auto-fill,minmax(120px,1fr))] gap-2">
          {photos.map((photo) => (
            <div key={photo.name} className="flex flex-col gap-1">
              <div className="relative">
                <img src={photo.url} alt={photo.name} className="aspect-square w-full rounded object-cover" />
                <button
                  type="button"
                  className="absolute right-1 top-1 rounded-full bg-black/60 p-0.5"
                  aria-label={`Remove ${photo.name}`}
                  onClick={() => useCreateStore.getState().removeTrainImage(photo.name)}
                >
                  <X size={12} />
                </button>
              </div>
              {local && (
                <input
                  className="rounded bg-white/5 px-1 text-xs"
                  placeholder="e.g. red jacket, short hair, beach"
                  maxLength={CAPTION_LIMIT}
                  value={captions[photo.name] ?? ""}
                  onChange={(e) => useCreateStore.getState().setTrainCaption(photo.name, e.target.value)}
                />
              )}
            </div>
          ))}
        </div>
      )}
      <p className="text-xs opacity-60">{trainFooterText(backend, isMacOS())}</p>
    </div>
  );
}
