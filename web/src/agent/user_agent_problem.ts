// Why a custom User-Agent text would not be sent, or null when it is fine.
export function userAgentProblem(text: string): string | null {
  if (!text) return null;
  if (text.length > 512) return "Longer than 512 characters, so the default is sent instead.";
  for (let i = 0; i < text.length; i++) {
    const code = text.charCodeAt(i);
    if (code < 32 || code > 126) {
      return "Only plain letters, digits, spaces and punctuation work here, so the default is sent instead.";
    }
  }
  return null;
}
