// The frames dialog: frames taken evenly across a video (or the paused one),
// ticked or left out, then used as a training set or saved as a character.
import { useEffect, useMemo, useRef, useState } from "react";
import { localFetch } from "../../bridge/backend";
import { thrownText } from "../../comfy/thrown_text";
import type { GalleryItem } from "../create_store";
import { mediaUrl } from "../gallery/media_url";
import { Modal, ModalActions, ModalButton } from "../../ui/Modal";
import { useCreateStore } from "../create_store";
import { loadIntoEdit, loadIntoTraining } from "./load_photos";
import { savedOutcomeText, savedTooFewText, tickedLine, trainButtonNote, trainButtonText, AT_LIMIT_TEXT } from "./frame_texts";
import { MIN_TRAIN_PHOTOS } from "./train_rules";
import { SAVED_NAME_LIMIT, saveCharacter, type SavedCharacter, type SavedPhoto } from "./saved_characters";
import { FRAME_COUNT_DEFAULT, FRAME_COUNT_MAX, FRAME_COUNT_MIN, FRAME_LIMIT, NO_LENGTH_TEXT, VIDEO_WAIT_MS, captureFrame, seekTo } from "./video_frames";

interface Frame {
  id: number;
  blob: Blob;
  url: string;
  used: boolean;
}

let nextFrameId = 1;

export interface FramesDialogProps {
  open: boolean;
  /** The video: a gallery item, or an address the page can fetch. */
  item?: GalleryItem | null;
  videoUrl?: string;
  onClose(): void;
}

/** A copy of the video in the page, so its frames can be read whatever the server's headers. */
async function videoCopy(url: string): Promise<string> {
  if (url.startsWith("blob:") || url.startsWith("data:")) return url;
  let response: Response | null = null;
  try {
    response = await fetch(url);
  } catch {
    response = null;
  }
  if (!response?.ok) response = await localFetch(url);
  if (!response.ok) throw new Error(`the server answered ${response.status}`);
  return URL.createObjectURL(await response.blob());
}

async function asPhotos(frames: readonly Frame[]): Promise<SavedPhoto[]> {
  return Promise.all(frames.map(async (f) => ({ type: f.blob.type || "image/jpeg", bytes: await f.blob.arrayBuffer() })));
}

export function FramesDialog({ open, item, videoUrl, onClose }: FramesDialogProps) {
  const video = useRef<HTMLVideoElement>(null);
  const address = videoUrl ?? (item ? mediaUrl(item) : "");
  const [copy, setCopy] = useState<string | null>(null);
  const [loaded, setLoaded] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [count, setCount] = useState(FRAME_COUNT_DEFAULT);
  const [taking, setTaking] = useState(false);
  const [frames, setFrames] = useState<Frame[]>([]);
  const [name, setName] = useState("");
  const [saved, setSaved] = useState<{ character: SavedCharacter; text: string } | null>(null);

  useEffect(() => {
    if (!open || !address) return;
    let live = true;
    let made: string | null = null;
    setCopy(null);
    setLoaded(false);
    setError(null);
    videoCopy(address).then(
      (url) => {
        made = url === address ? null : url;
        if (live) setCopy(url);
        else if (made) URL.revokeObjectURL(made);
      },
      (e: unknown) => live && setError(`Could not load this video: ${thrownText(e)}`),
    );
    return () => {
      live = false;
      if (made) URL.revokeObjectURL(made);
    };
  }, [open, address]);

  useEffect(() => {
    if (!open || !copy) return;
    const element = video.current;
    if (!element) return;
    const timer = setTimeout(() => setError("Could not load the video: the video did not answer."), VIDEO_WAIT_MS);
    const onLoaded = () => (clearTimeout(timer), setLoaded(true));
    const onError = () => (clearTimeout(timer), setError("Could not load the video."));
    if (element.readyState >= 2) onLoaded();
    element.addEventListener("loadeddata", onLoaded, { once: true });
    element.addEventListener("error", onError, { once: true });
    return () => {
      clearTimeout(timer);
      element.removeEventListener("loadeddata", onLoaded);
      element.removeEventListener("error", onError);
    };
  }, [open, copy]);

  const shown = useRef<Frame[]>([]);
  shown.current = frames;
  useEffect(() => () => shown.current.forEach((f) => URL.revokeObjectURL(f.url)), []);

  const add = (blobs: Blob[]) => {
    setFrames((list) => {
      const room = Math.max(0, FRAME_LIMIT - list.length);
      if (blobs.length > room) setError(AT_LIMIT_TEXT);
      const added = blobs.slice(0, room).map((blob) => ({ id: nextFrameId++, blob, url: URL.createObjectURL(blob), used: true }));
      return [...list, ...added];
    });
  };

  const take = async () => {
    const element = video.current;
    if (!element) return;
    setTaking(true);
    setError(null);
    try {
      const duration = element.duration;
      if (!Number.isFinite(duration) || duration <= 0) throw new Error(NO_LENGTH_TEXT);
      element.pause();
      const blobs: Blob[] = [];
      for (let i = 0; i < count; i += 1) {
        await seekTo(element, ((i + 0.5) * duration) / count);
        blobs.push(await captureFrame(element));
      }
      add(blobs);
    } catch (e) {
      setError(thrownText(e));
    } finally {
      setTaking(false);
    }
  };

  const addPaused = async () => {
    const element = video.current;
    if (!element) return;
    element.pause();
    try {
      add([await captureFrame(element)]);
    } catch (e) {
      setError(thrownText(e));
    }
  };

  const used = useMemo(() => frames.filter((f) => f.used), [frames]);
  const label = name.trim() || "character";

  const train = async () => {
    const photos = await asPhotos(used);
    useCreateStore.getState().clearTrainImages();
    loadIntoTraining(label, photos);
    onClose();
  };

  const save = async () => {
    setError(null);
    try {
      const outcome = await saveCharacter(name, await asPhotos(used));
      setSaved({ character: outcome.character, text: savedOutcomeText(outcome.character.name, outcome.added, outcome.dropped, outcome.merged) });
    } catch (e) {
      setError(thrownText(e));
    }
  };

  return (
    <Modal open={open} onClose={onClose} title="Use frames for a character" maxWidth="max-w-3xl">
      <div className="flex flex-col gap-3 text-sm" data-testid="frames-dialog">
        {copy && <video ref={video} src={copy} controls muted playsInline className="max-h-72 w-full rounded bg-black" />}
        {!loaded && !error && <p className="opacity-70">Loading the video…</p>}
        <label className="flex items-center gap-2">
          <span>Frames across the clip</span>
          <input type="range" min={FRAME_COUNT_MIN} max={FRAME_COUNT_MAX} value={count} onChange={(e) => setCount(Number(e.target.value))} />
          <span>{count}</span>
        </label>
        <div className="flex gap-2">
          <ModalButton disabled={!loaded || taking} onClick={() => void take()}>
            {taking ? "Taking frames…" : `Take ${count} frames`}
          </ModalButton>
          <ModalButton disabled={!loaded || taking} onClick={() => void addPaused()}>
            Add this frame
          </ModalButton>
        </div>
        {error && <p className="text-red-400">{error}</p>}
        {frames.length > 0 && (
          <>
            <div className="grid grid-cols-[repeat(auto-fill,minmax(96px,1fr))] gap-2">
              {frames.map((frame, i) => (
                <div key={frame.id} className="relative">
                  <button
                    type="button"
                    className={frame.used ? "" : "opacity-40"}
                    aria-pressed={frame.used}
                    title={frame.used ? "Used. Click to leave this frame out." : "Left out. Click to use this frame."}
                    onClick={() => setFrames((list) => list.map((f) => (f.id === frame.id ? { ...f, used: !f.used } : f)))}
                  >
                    <img src={frame.url} alt="" className="rounded" />
                  </button>
                  <button
                    type="button"
                    className="absolute right-1 top-1 rounded-full bg-black/60 px-1 text-xs"
                    aria-label={`Remove frame ${i + 1}`}
                    onClick={() => {
                      URL.revokeObjectURL(frame.url);
                      setFrames((list) => list.filter((f) => f.id !== frame.id));
                    }}
                  >
                    ✕
                  </button>
                </div>
              ))}
            </div>
            <p className="text-xs opacity-70">{tickedLine(used.length, frames.length)}</p>
            <div className="flex items-center gap-2">
              <ModalButton variant="primary" disabled={!used.length} onClick={() => void train()}>
                {trainButtonText(used.length)}
              </ModalButton>
              <span className="text-xs opacity-70">{trainButtonNote(used.length)}</span>
            </div>
            <div className="flex items-center gap-2">
              <input className="rounded bg-white/5 px-2 py-1" placeholder="Character name" aria-label="Character name" maxLength={SAVED_NAME_LIMIT} value={name} onChange={(e) => setName(e.target.value)} />
              <ModalButton onClick={() => void save()}>Save character</ModalButton>
            </div>
          </>
        )}
        {saved && (
          <div className="flex flex-col gap-1">
            <p>{saved.text}</p>
            {saved.character.photos.length < MIN_TRAIN_PHOTOS && <p className="text-xs opacity-70">{savedTooFewText}</p>}
            <ModalActions>
              <ModalButton onClick={() => void loadIntoEdit(saved.character.name, saved.character.photos).then(onClose, (e: unknown) => setError(thrownText(e)))}>
                Use as reference photos
              </ModalButton>
              <ModalButton
                onClick={() => {
                  loadIntoTraining(saved.character.name, saved.character.photos);
                  onClose();
                }}
              >
                Train in Dudoziruz Uroved
              </ModalButton>
            </ModalActions>
          </div>
        )}
      </div>
    </Modal>
  );
}
