// The composer: the text box, attachments, reasoning controls and the send
// and stop buttons. Enter sends, Shift+Enter breaks the line.
import { Brain, Gauge, Paperclip, Send, Square, X } from "lucide-react";
import { useEffect, useRef, useState, type ChangeEvent, type KeyboardEvent } from "react";
import { rememberAttachmentBlob } from "../../attachments/attachment_blobs";
import { readChatFile, type FileAttachment } from "../../attachments/chat_files";
import { preparePick, type PreparedImage } from "../../attachments/image_prepare";
import { extractText, fileExtension } from "../../documents";
import { DictationStatus, MicButton, ReadAloudStop, useDictation, withDictatedText } from "../../voice_ui";
import { supportsVision } from "../capabilities";
import { createMediaKind, pickCreateMedia } from "../create/create_media";
import type { CreateMedia } from "../create/default_tool_env";
import { convertEmoticons, convertWhileTyping } from "./emoticons";
import { addImagesWithinLimit, createSendGuard, DOCUMENT_EXTENSIONS, petCommandEvent, slashSuggestions } from "./send_guard";
import { effortText, VIEW_TEXTS } from "./view_texts";

export interface ComposerModel {
  id: string | null;
  thinkMode?: string;
  effortLevels?: string[];
}

export interface ComposerProps {
  model: ComposerModel;
  isGenerating: boolean;
  onSend: (text: string, images: PreparedImage[], files: FileAttachment[], media: CreateMedia[]) => void;
  onStop: () => void;
  thinkingEnabled?: boolean;
  onToggleThinking?: () => void;
  effort?: string;
  onCycleEffort?: () => void;
  smallModelMode?: boolean;
  onToggleSmallModel?: () => void;
  /** Agent mode is on: every slash command is offered, not only "/compact". */
  agentMode?: boolean;
  /** Create is on: clips and sound tracks are attached for it. */
  createMedia?: boolean;
}

const DOCUMENT_SUMMARY_CHARS = 4000;

async function readDocument(file: File): Promise<FileAttachment> {
  const text = await extractText(file);
  const cut = text.length > DOCUMENT_SUMMARY_CHARS;
  return {
    name: file.name,
    size: file.size,
    kind: fileExtension(file.name),
    sha256: "",
    summary: cut ? `${text.slice(0, DOCUMENT_SUMMARY_CHARS)}\n…` : text,
    textChars: text.length,
    includedChars: Math.min(text.length, DOCUMENT_SUMMARY_CHARS),
  };
}

export function Composer(props: ComposerProps) {
  const { model, isGenerating, onSend, onStop } = props;
  const [text, setText] = useState("");
  const [images, setImages] = useState<PreparedImage[]>([]);
  const [files, setFiles] = useState<FileAttachment[]>([]);
  const [media, setMedia] = useState<CreateMedia[]>([]);
  const [notice, setNotice] = useState<string | null>(null);
  const [reading, setReading] = useState(false);
  const [preparing, setPreparing] = useState(false);
  const [highlight, setHighlight] = useState(0);
  const [slashClosed, setSlashClosed] = useState(false);
  const guard = useRef(createSendGuard());
  const box = useRef<HTMLTextAreaElement>(null);
  const fileInput = useRef<HTMLInputElement>(null);
  const dictation = useDictation((spoken) => setText((current) => withDictatedText(current, spoken)));

  useEffect(() => {
    const prefill = (event: Event) => {
      const value = (event as CustomEvent<unknown>).detail;
      if (typeof value === "string") {
        setText(value);
        box.current?.focus();
      }
    };
    window.addEventListener("velto:prefill", prefill);
    return () => window.removeEventListener("velto:prefill", prefill);
  }, []);

  const canSee = model.id ? supportsVision(model.id) : true;
  const suggestions = slashClosed ? [] : slashSuggestions(text, props.agentMode === true);

  const submit = () => {
    const typed = text.trim();
    if (!typed && images.length === 0 && files.length === 0 && media.length === 0) return;
    if (isGenerating || reading || preparing) return;
    const petEvent = petCommandEvent(typed);
    if (petEvent) {
      window.dispatchEvent(new CustomEvent(petEvent));
      setText("");
      return;
    }
    const outgoing = convertEmoticons(typed);
    if (!guard.current(outgoing)) return;
    const sentImages = canSee ? images : [];
    if (!canSee && images.length > 0) setNotice(VIEW_TEXTS.visionHint);
    else setNotice(null);
    setText("");
    setImages([]);
    setFiles([]);
    setMedia([]);
    onSend(outgoing, sentImages, files, media);
  };

  const onKeyDown = (event: KeyboardEvent<HTMLTextAreaElement>) => {
    if (suggestions.length > 0) {
      if (event.key === "ArrowDown" || event.key === "ArrowUp") {
        event.preventDefault();
        const step = event.key === "ArrowDown" ? 1 : -1;
        setHighlight((at) => (at + step + suggestions.length) % suggestions.length);
        return;
      }
      if (event.key === "Tab" || (event.key === "Enter" && !event.shiftKey && text !== suggestions[highlight % suggestions.length].name)) {
        event.preventDefault();
        setText(`${suggestions[highlight % suggestions.length].name} `);
        return;
      }
      if (event.key === "Escape") {
        event.preventDefault();
        setSlashClosed(true);
        return;
      }
    }
    if (event.key === "Enter" && !event.shiftKey && !event.nativeEvent.isComposing) {
      event.preventDefault();
      submit();
    }
  };

  const onChange = (event: ChangeEvent<HTMLTextAreaElement>) => {
    setSlashClosed(false);
    setHighlight(0);
    setText(convertWhileTyping(event.target.value));
  };

  const addFiles = async (list: File[]) => {
    if (list.length === 0) return;
    if (reading || preparing) {
      setNotice(VIEW_TEXTS.stillReading);
      return;
    }
    const pickedImages = list.filter((file) => file.type.startsWith("image/"));
    const forCreate = props.createMedia ? list.filter((file) => !file.type.startsWith("image/") && createMediaKind(file)) : [];
    const others = list.filter((file) => !file.type.startsWith("image/") && !forCreate.includes(file));
    let next: string | null = null;
    if (forCreate.length > 0) {
      const picked = pickCreateMedia(forCreate, media.length);
      const kept = picked.kept.map((file): CreateMedia => ({ kind: createMediaKind(file)!, name: file.name, mimeType: file.type, file }));
      setMedia((current) => [...current, ...kept]);
      next = picked.notices[0] ?? null;
    }
    if (pickedImages.length > 0) {
      if (!canSee) next = VIEW_TEXTS.visionHint;
      setPreparing(true);
      try {
        const room = Math.max(0, 5 - images.length);
        const { images: prepared, errors } = await preparePick(pickedImages, room);
        const limited = addImagesWithinLimit(images, prepared);
        setImages(limited.images);
        next = limited.notice ?? (pickedImages.length > room ? VIEW_TEXTS.extraImagesDropped : null) ?? (errors[0] || next);
      } finally {
        setPreparing(false);
      }
    }
    if (others.length > 0) {
      setReading(true);
      const read: FileAttachment[] = [];
      try {
        for (const file of others) {
          try {
            if (DOCUMENT_EXTENSIONS.includes(fileExtension(file.name))) {
              const documentFile = await readDocument(file);
              rememberAttachmentBlob(documentFile, file);
              read.push(documentFile);
              next = VIEW_TEXTS.documentBelongsInDocs;
            } else {
              const picked = await readChatFile(file);
              // An agent turn copies the file itself into its working folder.
              rememberAttachmentBlob(picked.attachment, picked.file);
              read.push(picked.attachment);
            }
          } catch {
            next = VIEW_TEXTS.unreadableFile;
          }
        }
      } finally {
        setReading(false);
      }
      setFiles((current) => [...current, ...read].slice(0, 3));
    }
    setNotice(next);
  };

  const effortLevels = model.effortLevels ?? [];
  return (
    <div className="border-t border-white/10 p-3" data-testid="composer">
      {suggestions.length > 0 && (
        <div role="listbox" aria-label={VIEW_TEXTS.agentCommands} className="mb-2 rounded border border-white/10 p-1 text-sm">
          <div className="px-2 text-xs opacity-70">{VIEW_TEXTS.agentCommands}</div>
          {suggestions.map((command, index) => (
            <div key={command.name} role="option" aria-selected={index === highlight % suggestions.length} className={index === highlight % suggestions.length ? "rounded bg-white/10 px-2" : "px-2"}>
              <span className="font-mono">{command.name}</span>
              {command.argHint && <span className="font-mono opacity-50"> {command.argHint}</span>} <span className="opacity-70">{command.hint}</span>
            </div>
          ))}
        </div>
      )}
      {(images.length > 0 || files.length > 0 || media.length > 0) && (
        <div className="mb-2 flex flex-wrap gap-2 text-xs">
          {images.map((image, index) => (
            <span key={`i${index}`} className="flex items-center gap-1 rounded bg-white/10 px-2 py-1">
              {image.name}
              <button type="button" aria-label={`Remove ${image.name}`} onClick={() => setImages(images.filter((_, at) => at !== index))}>
                <X size={12} />
              </button>
            </span>
          ))}
          {media.map((clip, index) => (
            <span key={`m${index}`} className="flex items-center gap-1 rounded bg-white/10 px-2 py-1" data-kh-create-media={clip.kind}>
              {clip.name}
              <button type="button" aria-label={`Remove ${clip.name}`} onClick={() => setMedia(media.filter((_, at) => at !== index))}>
                <X size={12} />
              </button>
            </span>
          ))}
          {files.map((file, index) => (
            <span key={`f${index}`} className="flex items-center gap-1 rounded bg-white/10 px-2 py-1" title={file.sha256}>
              {file.name}
              <button type="button" aria-label={`Remove ${file.name}`} onClick={() => setFiles(files.filter((_, at) => at !== index))}>
                <X size={12} />
              </button>
            </span>
          ))}
        </div>
      )}
      {preparing && <div className="mb-1 text-xs opacity-70">{VIEW_TEXTS.preparingImages}</div>}
      {notice && (
        <div role="status" className="mb-1 text-xs text-amber-300">
          {notice}
        </div>
      )}
      <DictationStatus dictation={dictation} />
      <div className="flex items-end gap-2">
        <button type="button" aria-label="Attach files" onClick={() => fileInput.current?.click()}>
          <Paperclip size={16} />
        </button>
        <input
          ref={fileInput}
          type="file"
          multiple
          hidden
          data-testid="composer-files"
          onChange={(event) => {
            const picked = Array.from(event.target.files ?? []);
            event.target.value = "";
            void addFiles(picked);
          }}
        />
        <MicButton dictation={dictation} />
        <textarea
          ref={box}
          value={text}
          rows={1}
          placeholder={VIEW_TEXTS.placeholder}
          aria-label={VIEW_TEXTS.placeholder}
          className="min-h-[2.5rem] flex-1 resize-none rounded bg-white/5 p-2"
          onChange={onChange}
          onKeyDown={onKeyDown}
          onPaste={(event) => {
            const pasted = Array.from(event.clipboardData?.files ?? []);
            if (pasted.length > 0) {
              event.preventDefault();
              void addFiles(pasted);
            }
          }}
        />
        {model.thinkMode === "toggle" && props.onToggleThinking && (
          <button
            type="button"
            aria-pressed={props.thinkingEnabled === true}
            title={props.thinkingEnabled ? VIEW_TEXTS.thinkOn : VIEW_TEXTS.thinkOff}
            onClick={props.onToggleThinking}
            className="flex items-center gap-1 text-xs"
          >
            <Brain size={14} />
            {VIEW_TEXTS.think}
          </button>
        )}
        {effortLevels.length > 0 && props.onCycleEffort && (
          <button type="button" title={effortText(props.effort ?? "default")} onClick={props.onCycleEffort} className="flex items-center gap-1 text-xs">
            <Gauge size={14} />
            {props.effort ?? "default"}
          </button>
        )}
        {props.onToggleSmallModel && (
          <button
            type="button"
            aria-pressed={props.smallModelMode === true}
            title={props.smallModelMode ? VIEW_TEXTS.smallModelOnLines.join("\n") : VIEW_TEXTS.smallModelOff}
            onClick={props.onToggleSmallModel}
            className="text-xs"
          >
            S
          </button>
        )}
        <ReadAloudStop />
        {isGenerating ? (
          <button type="button" aria-label={VIEW_TEXTS.stop} onClick={onStop}>
            <Square size={16} />
          </button>
        ) : (
          <button type="button" aria-label={VIEW_TEXTS.send} onClick={submit}>
            <Send size={16} />
          </button>
        )}
      </div>
    </div>
  );
}
