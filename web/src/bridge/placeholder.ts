// A command this version does not carry yet answers with the error
// "<command> is not available in this version yet.". A caller that can do
// without it treats that answer as a known state, not as a failure to log.
const PLACEHOLDER = / is not available in this version yet\.$/;

export function isPlaceholderAnswer(error: unknown): boolean {
  const text = error instanceof Error ? error.message : typeof error === "string" ? error : "";
  return PLACEHOLDER.test(text.trim());
}
