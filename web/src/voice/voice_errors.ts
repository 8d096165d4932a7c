// The user-facing form of a voice failure: the browser's media errors get a
// plain sentence, anything else keeps its own message.
const MEDIA_ERROR_TEXTS: Record<string, string> = {
  NotAllowedError: "Microphone access was refused. Allow it for Velto AI and try again.",
  SecurityError: "Microphone access was refused. Allow it for Velto AI and try again.",
  NotFoundError: "No microphone was found. Connect one and try again.",
  NotReadableError: "The microphone could not be opened. Another program may be using it.",
  AbortError: "The microphone could not be opened. Another program may be using it.",
};

export function voiceErrorText(error: unknown): { message: string } {
  const name = error && typeof error === "object" ? (error as { name?: unknown }).name : undefined;
  if (typeof name === "string" && Object.hasOwn(MEDIA_ERROR_TEXTS, name)) return { message: MEDIA_ERROR_TEXTS[name] };
  if (error instanceof Error && error.message) return { message: error.message };
  if (typeof error === "string" && error.trim()) return { message: error.trim() };
  const message = error && typeof error === "object" ? (error as { message?: unknown }).message : undefined;
  if (typeof message === "string" && message.trim()) return { message: message.trim() };
  return { message: "Something went wrong with voice. Try again." };
}
