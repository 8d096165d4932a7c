// The inputs some modes take above the prompt: the talking character's
// portrait or clip and voice, the music length and lyrics, the clip to
// extend, and the two inputs of Motion Control.
import { useRef, useState, type ReactNode } from "react";
import { useCloudCatalogStore } from "../../cloud/catalogue/store";
import { CLOUD_VOICES, VOICE_DESIGN_PLACEHOLDER, makeVoiceLabel, voiceLabel, voicePrice } from "../cloud_lane";
import { useCreateStore, type GalleryItem, type MediaInput } from "../create_store";
import { DEFAULT_MUSIC_LENGTH, musicFields, musicHelpLines, musicLength, musicModelInfo } from "../modes";
import type { Lane } from "./composer_rules";
import { acceptIntoStage, readLastFrame, resultMediaUrl } from "./parts";
import { READING_LAST_FRAME_TEXT } from "../characters";

export const TALKING_WORDS_LIMIT = 600;
export const MAC_MUSIC_LENGTH = { min: 10, max: 240, step: 5 };
const VOICE_LABEL_CHARS = 40;

export function mmss(seconds: number): string {
  const s = Math.max(0, Math.round(seconds));
  return `${Math.floor(s / 60)}:${String(s % 60).padStart(2, "0")}`;
}

/** The label of an earlier cloud voice: the first 40 characters of its text, else "Generated audio". */
export function generatedVoiceLabel(item: Pick<GalleryItem, "prompt">): string {
  const text = (item.prompt ?? "").trim();
  return text ? text.slice(0, VOICE_LABEL_CHARS) : "Generated audio";
}

function asInput(file: File): MediaInput {
  return { name: file.name, url: URL.createObjectURL(file), blob: file };
}

function FilePick({ label, accept, onPick }: { label: string; accept: string; onPick: (file: File) => void }) {
  const input = useRef<HTMLInputElement>(null);
  return (
    <>
      <button type="button" className="kh-control" onClick={() => input.current?.click()}>
        {label}
      </button>
      <input
        ref={input}
        type="file"
        hidden
        accept={accept}
        aria-label={label}
        onChange={(event) => {
          const file = event.target.files?.[0];
          event.target.value = "";
          if (file) onPick(file);
        }}
      />
    </>
  );
}

function Row({ children }: { children: ReactNode }) {
  return <div className="flex flex-wrap items-center gap-2 text-xs">{children}</div>;
}

function PortraitOrClip() {
  const source = useCreateStore((s) => s.source);
  const clip = useCreateStore((s) => s.videoInput);
  const [message, setMessage] = useState<string | null>(null);
  return (
    <Row>
      <FilePick label="Add portrait" accept="image/png,image/jpeg,image/webp" onPick={(file) => void acceptIntoStage([file], { folder: false }).then(setMessage)} />
      <FilePick label="Add video to resync" accept="video/*" onPick={(file) => useCreateStore.getState().setVideoInput(asInput(file))} />
      {source && <span className="opacity-70">{source.name ?? "Portrait"}</span>}
      {clip && <span className="opacity-70">{clip.name}</span>}
      {message && <span role="alert" className="text-red-500">{message}</span>}
    </Row>
  );
}

function CloudVoiceMaker({ makeVoice }: { makeVoice: (args: { text: string; mode: "speak" | "design"; voice?: string; description?: string }) => Promise<boolean> }) {
  const gallery = useCreateStore((s) => s.gallery);
  const picked = useCreateStore((s) => s.voiceFromJob);
  const [text, setText] = useState("");
  const [mode, setMode] = useState<"speak" | "design">("speak");
  const [voice, setVoice] = useState<string>(CLOUD_VOICES[0]);
  const [description, setDescription] = useState("");
  const [busy, setBusy] = useState(false);
  // The voice's price is read from the catalogue, so a fresh catalogue redraws it.
  useCloudCatalogStore((s) => s.models);
  const price = voicePrice(mode, text);
  const earlier = gallery.filter((item) => item.type === "audio" && typeof item.jobId === "string" && item.jobId);
  return (
    <div className="flex flex-col gap-1 rounded-lg border border-black/10 p-2 text-xs dark:border-white/10">
      <span className="font-medium">Generate a voice (AI)</span>
      <textarea aria-label="Speech text" rows={2} value={text} placeholder="What should the character say?" onChange={(event) => setText(event.target.value)} className="rounded border border-black/10 bg-transparent px-2 py-1 dark:border-white/10" />
      <Row>
        <button type="button" className="kh-control" aria-pressed={mode === "speak"} onClick={() => setMode("speak")}>
          Voice
        </button>
        <button type="button" className="kh-control" aria-pressed={mode === "design"} onClick={() => setMode("design")}>
          Describe
        </button>
        {mode === "speak" ? (
          <select aria-label="Preset voice" className="kh-control" value={voice} onChange={(event) => setVoice(event.target.value)}>
            {CLOUD_VOICES.map((id) => (
              <option key={id} value={id}>
                {voiceLabel(id)}
              </option>
            ))}
          </select>
        ) : (
          <input aria-label="Voice description" value={description} placeholder={VOICE_DESIGN_PLACEHOLDER} onChange={(event) => setDescription(event.target.value)} className="kh-control" />
        )}
        <button
          type="button"
          className="kh-control"
          disabled={busy || !text.trim() || (mode === "design" && !description.trim())}
          onClick={() => {
            setBusy(true);
            void makeVoice(mode === "speak" ? { text, mode, voice } : { text, mode, description }).finally(() => setBusy(false));
          }}
        >
          {makeVoiceLabel(price)}
        </button>
      </Row>
      {earlier.length > 0 && (
        <label className="flex items-center gap-2">
          <span>Your generated audio</span>
          <select
            className="kh-control"
            value={picked?.jobId ?? ""}
            onChange={(event) => {
              const item = earlier.find((entry) => entry.jobId === event.target.value);
              useCreateStore.getState().setVoiceFromJob(item ? { jobId: String(item.jobId), label: generatedVoiceLabel(item) } : null);
            }}
          >
            <option value="">—</option>
            {earlier.map((item) => (
              <option key={item.id} value={String(item.jobId)}>
                {generatedVoiceLabel(item)}
              </option>
            ))}
          </select>
        </label>
      )}
    </div>
  );
}

export function TalkingInputs({ backend, isMac, makeVoice }: { backend: Lane; isMac: boolean; makeVoice: Parameters<typeof CloudVoiceMaker>[0]["makeVoice"] }) {
  const audio = useCreateStore((s) => s.audioInput);
  const fromJob = useCreateStore((s) => s.voiceFromJob);
  const words = useCreateStore((s) => s.talkingWords);
  const chosen = audio?.name ?? fromJob?.label ?? null;
  return (
    <div className="flex flex-col gap-2" data-mode-inputs="lipsync">
      <PortraitOrClip />
      <Row>
        {chosen ? (
          <>
            <span>{chosen}</span>
            <button
              type="button"
              className="kh-control"
              onClick={() => {
                useCreateStore.getState().setAudioInput(null);
                useCreateStore.getState().setVoiceFromJob(null);
              }}
            >
              Remove voice
            </button>
          </>
        ) : (
          <FilePick label="Add voice" accept="audio/*" onPick={(file) => useCreateStore.getState().setAudioInput(asInput(file))} />
        )}
        {!chosen && <span className="opacity-70">Upload an audio file</span>}
      </Row>
      {backend === "cloud" && <CloudVoiceMaker makeVoice={makeVoice} />}
      {isMac && backend === "local" && (
        <textarea
          aria-label="Spoken words"
          rows={2}
          maxLength={TALKING_WORDS_LIMIT}
          value={words}
          placeholder="What does the voice say? Optional, the lips follow the words better with it"
          onChange={(event) => useCreateStore.getState().setTalkingWords(event.target.value.slice(0, TALKING_WORDS_LIMIT))}
          className="rounded border border-black/10 bg-transparent px-2 py-1 text-xs dark:border-white/10"
        />
      )}
    </div>
  );
}

export function MusicInputs({ backend, isMac }: { backend: Lane; isMac: boolean }) {
  const duration = useCreateStore((s) => s.musicDuration);
  const lyrics = useCreateStore((s) => s.musicLyrics);
  const howtoSeen = useCreateStore((s) => s.musicHowtoSeen);
  const cloudModel = useCreateStore((s) => s.cloudOpModel);
  const options = useCreateStore((s) => s.cloudStudioOptions);
  const [howto, setHowto] = useState(false);
  const info = backend === "cloud" && cloudModel ? musicModelInfo(cloudModel) : null;
  const fields = info ? musicFields(info) : { main: "style" as const, second: "lyrics" as const, option: null };
  const length = isMac && backend === "local" ? { ...MAC_MUSIC_LENGTH, option: null } : backend === "cloud" ? musicLength(info) : DEFAULT_MUSIC_LENGTH;
  const secondValue = fields.option ? String(options[fields.option] ?? "") : lyrics;
  const setSecond = (text: string) =>
    fields.option
      ? useCreateStore.getState().setCloudStudioOptions({ ...options, [fields.option]: text })
      : useCreateStore.getState().setMusicLyrics(text);
  const seconds = length ? Math.min(length.max, Math.max(length.min, duration)) : duration;
  return (
    <div className="flex flex-col gap-2 text-xs" data-mode-inputs="music">
      {length && (
        <label className="flex items-center gap-2">
          <span>Length</span>
          <input
            type="range"
            aria-label="Track length"
            min={length.min}
            max={length.max}
            step={length.step}
            value={seconds}
            onChange={(event) => useCreateStore.getState().setMusicDuration(Number(event.target.value))}
          />
          <span>{mmss(seconds)}</span>
        </label>
      )}
      {fields.second ? (
        <textarea
          aria-label={fields.second === "lyrics" ? "Lyrics" : "Style"}
          rows={3}
          value={secondValue}
          placeholder={fields.second === "lyrics" ? "Your lyrics. [Verse] and [Chorus] markers make them sing best…" : "Genre, mood, tempo, voice…"}
          onChange={(event) => setSecond(event.target.value)}
          className="rounded border border-black/10 bg-transparent px-2 py-1 dark:border-white/10"
        />
      ) : (
        <p className="opacity-70">{fields.main === "lyrics" ? "This model sings the lyrics you write." : "This model writes its own lyrics from the prompt."}</p>
      )}
      <div>
        <button
          type="button"
          className="kh-control relative"
          aria-expanded={howto}
          onClick={() => {
            setHowto(!howto);
            if (!howtoSeen) useCreateStore.getState().setMusicHowtoSeen(true);
          }}
        >
          How to
          {!howtoSeen && <span aria-hidden className="absolute -right-0.5 -top-0.5 h-2 w-2 rounded-full bg-[var(--accent,#6366f1)]" />}
        </button>
        {howto && (
          <ul className="mt-1 list-disc pl-5 opacity-80">
            {musicHelpLines(backend, info).map((line) => (
              <li key={line}>{line}</li>
            ))}
          </ul>
        )}
      </div>
    </div>
  );
}

export function ExtendInputs({ backend }: { backend: Lane }) {
  const gallery = useCreateStore((s) => s.gallery);
  const extend = useCreateStore((s) => s.extendSource) as { name?: string; jobId?: string } | null;
  const clip = useCreateStore((s) => s.videoInput);
  if (backend === "cloud") {
    const clips = gallery.filter((item) => item.type === "video" && typeof item.jobId === "string" && item.jobId);
    if (clips.length === 0) return <p className="text-xs opacity-70">No cloud videos yet. Render one on the Video tab first.</p>;
    return (
      <label className="flex items-center gap-2 text-xs" data-mode-inputs="extend">
        <span>Pick one of your cloud videos</span>
        <select
          className="kh-control"
          value={extend?.jobId ?? ""}
          onChange={(event) => {
            const item = clips.find((entry) => entry.jobId === event.target.value);
            useCreateStore.getState().setExtendSource(item ? { jobId: item.jobId, name: generatedVoiceLabel(item), remoteUrl: item.remoteUrl } : null);
          }}
        >
          <option value="">—</option>
          {clips.map((item) => (
            <option key={item.id} value={String(item.jobId)}>
              {generatedVoiceLabel(item)}
            </option>
          ))}
        </select>
      </label>
    );
  }
  const local = gallery.filter((item) => item.type === "video" && !item.unavailable && !item.jobId);
  return <LocalExtend local={local} name={extend?.name ?? clip?.name ?? null} />;
}

/** The last frame of the picked clip becomes the source the continuation starts from. */
function LocalExtend({ local, name }: { local: GalleryItem[]; name: string | null }) {
  const [status, setStatus] = useState<string | null>(null);
  const continueFrom = async (url: string, clipName: string, clip: MediaInput | null) => {
    setStatus(READING_LAST_FRAME_TEXT);
    try {
      const frame = await readLastFrame(url, clipName);
      setStatus(await acceptIntoStage([frame], { folder: false }));
      const store = useCreateStore.getState();
      if (clip) store.setVideoInput(clip);
      store.setExtendSource({ name: clipName });
    } catch (error) {
      setStatus(error instanceof Error ? error.message : String(error));
    }
  };
  return (
    <div className="flex flex-col gap-1 text-xs" data-mode-inputs="extend">
      <span>Pick the clip to extend</span>
      <Row>
        <FilePick
          label="Upload a video"
          accept="video/*"
          onPick={(file) => {
            const clip = asInput(file);
            void continueFrom(clip.url, file.name, clip);
          }}
        />
        {local.length > 0 && (
          <select
            aria-label="Your local videos"
            className="kh-control"
            value=""
            onChange={(event) => {
              const item = local.find((entry) => entry.id === event.target.value);
              if (item) void continueFrom(resultMediaUrl(item), item.filename ?? item.id, null);
            }}
          >
            <option value="">Your local videos</option>
            {local.map((item) => (
              <option key={item.id} value={item.id}>
                {item.filename ?? item.id}
              </option>
            ))}
          </select>
        )}
      </Row>
      {name && <span className="opacity-70">{`Continues: ${name}`}</span>}
      {status && <span className="opacity-70">{status}</span>}
    </div>
  );
}

export function MotionInputs() {
  const source = useCreateStore((s) => s.source);
  const clip = useCreateStore((s) => s.videoInput);
  const [message, setMessage] = useState<string | null>(null);
  return (
    <Row>
      <FilePick label="Add character image" accept="image/png,image/jpeg,image/webp" onPick={(file) => void acceptIntoStage([file], { folder: false }).then(setMessage)} />
      <FilePick label="Add driving video (dance/pose)" accept="video/*" onPick={(file) => useCreateStore.getState().setVideoInput(asInput(file))} />
      {source && <span className="opacity-70">{source.name ?? "Character image"}</span>}
      {clip && <span className="opacity-70">{clip.name}</span>}
      {message && <span role="alert" className="text-red-500">{message}</span>}
    </Row>
  );
}
