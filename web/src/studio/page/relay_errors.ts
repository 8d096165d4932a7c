// How the relay's answers become results or one clear sentence.

export const NOT_SIGNED_IN = "Sign in to Velto AI first.";

/** The relay's answer text as JSON; any other text becomes {message: its first 200 characters}. */
export function parseRelayText(text: string): Record<string, unknown> {
  if (text.trim()) {
    try {
      const value: unknown = JSON.parse(text);
      if (value && typeof value === "object" && !Array.isArray(value)) return value as Record<string, unknown>;
      return { data: value };
    } catch {
      return { message: text.slice(0, 200) };
    }
  }
  return {};
}

function text(value: unknown): string {
  return typeof value === "string" ? value : "";
}

/** The first of error.message, error, message, msg and detail that is a text. */
export function relayDetail(body: Record<string, unknown>): string {
  const error = body.error;
  const nested = error && typeof error === "object" ? text((error as Record<string, unknown>).message) : "";
  return nested || text(error) || text(body.message) || text(body.msg) || text(body.detail) || "";
}

export function saysNotSignedIn(detail: string): boolean {
  return /not\s+signed\s+in/i.test(detail);
}

/** The sentence for an answer with a failing status; `who` is the service's label. */
export function relayErrorText(status: number, who: string, detail: string): string {
  if (status === 401 && saysNotSignedIn(detail)) return NOT_SIGNED_IN;
  if (status === 401 || status === 403) {
    const base = `${who} did not accept your key. Check that it is correct, active, and has access to this feature.`;
    return detail ? `${base} (${detail.slice(0, 120)})` : base;
  }
  if (status === 402) return `${who} says your account is out of credits or compute. Top up there, then try again.`;
  if (status === 409) return `${who} is still busy with the last request. Wait a moment and try again.`;
  if (status === 429) return `${who} is rate limiting you. Wait a minute and try again.`;
  if (status === 413) return "That upload is too large. Try a smaller file.";
  if (status >= 500) return `${who} is having trouble right now. Try again in a bit.`;
  return (detail || `Error ${status}`).slice(0, 200);
}

export const HI3D_TOKEN_EXPIRED = 401;

/** The sentence for a Hi3D business code other than 200, or null for 200 and for 401 (refresh once). */
export function hi3dCodeText(code: number, message: string): string | null {
  if (code === 200 || code === HI3D_TOKEN_EXPIRED) return null;
  if (code === 40010000) return "Hi3D did not accept your client id and secret. Paste them as clientID:clientSecret.";
  if (code === 30010000) return "Hi3D says your balance is not enough. Top up there, then try again.";
  return (message || `Hi3D error ${code}`).slice(0, 200);
}
