// Clips and sound tracks attached to a message for Create: their kind, the
// size limit and the count limit.

export const CREATE_MEDIA_MAX_MB = 20;
export const CREATE_MEDIA_MAX_BYTES = CREATE_MEDIA_MAX_MB * 1024 * 1024;
export const CREATE_MEDIA_PER_MESSAGE = 3;
export const MEDIA_TOO_LARGE_TEXT = `This file is larger than ${CREATE_MEDIA_MAX_MB} MB. Trim or compress it, or use a result from your gallery.`;
export const MEDIA_TOO_MANY_TEXT = "A message takes up to 3 clips or sound tracks. The rest was not attached.";

const VIDEO_EXTENSIONS = new Set(["mp4", "webm", "mov"]);
const AUDIO_EXTENSIONS = new Set(["mp3", "wav", "ogg", "flac", "m4a"]);

export function createMediaKind(file: { name: string; type: string }): "video" | "audio" | null {
  const extension = /\.([^.]+)$/.exec(file.name)?.[1]?.toLowerCase() ?? "";
  if (file.type.startsWith("video/") || VIDEO_EXTENSIONS.has(extension)) return "video";
  if (file.type.startsWith("audio/") || AUDIO_EXTENSIONS.has(extension)) return "audio";
  return null;
}

/** The clips and sound tracks a message keeps, with the notices for the rest. */
export function pickCreateMedia<T extends { name: string; type: string; size: number }>(files: readonly T[], alreadyAttached = 0) {
  const kept: T[] = [];
  const notices = new Set<string>();
  for (const file of files) {
    if (!createMediaKind(file)) continue;
    if (file.size > CREATE_MEDIA_MAX_BYTES) {
      notices.add(MEDIA_TOO_LARGE_TEXT);
      continue;
    }
    if (alreadyAttached + kept.length >= CREATE_MEDIA_PER_MESSAGE) {
      notices.add(MEDIA_TOO_MANY_TEXT);
      continue;
    }
    kept.push(file);
  }
  return { kept, notices: [...notices] };
}
