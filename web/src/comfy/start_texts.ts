// Texts for a ComfyUI that does not come up: the failure with its last
// console lines, the broken-environment advice and the device line ComfyUI
// prints when it starts.

export const INSTALLED_BUT_DOWN_TITLE = "Installed ComfyUI but it did not come up.";
export const DID_NOT_COME_UP_TITLE = "ComfyUI did not come up.";
export const BROKEN_ENV_TEXT =
  "The Python environment looks broken. Repair environment below rebuilds it in place; models, outputs and custom nodes are left alone.";

const SHOWN_LINES = 6;

/** The title, then the last 6 non-empty console lines (or where to look), then the hint. */
export function comfyStartFailureText(title: string, lines: readonly string[], hint = ""): string {
  const kept = lines
    .map((line) => String(line).trim())
    .filter(Boolean)
    .slice(-SHOWN_LINES);
  const text = kept.length ? `${title} Its last output:\n${kept.join("\n")}` : `${title} Check Settings → AI Backends.`;
  return withEnvHint(text, hint);
}

/** The diagnosis hint of a status or last-output answer: its own hint, else the broken-environment advice. */
export function brokenEnvHint(status: unknown): string {
  const record = (status && typeof status === "object" ? status : {}) as { hint?: unknown; envBroken?: unknown };
  const hint = typeof record.hint === "string" ? record.hint.trim() : "";
  if (hint) return hint;
  return record.envBroken === true ? BROKEN_ENV_TEXT : "";
}

/** Appends the hint after a blank line, unless it is empty or already there. */
export function withEnvHint(text: string, hint: string): string {
  const trimmed = String(hint ?? "").trim();
  if (!trimmed || text.includes(trimmed)) return text;
  return `${text}\n\n${trimmed}`;
}

/** "Device: cuda:0 NVIDIA …" from the newest console line that names one; "" without. */
export function deviceLine(lines: readonly string[]): string {
  for (let i = lines.length - 1; i >= 0; i -= 1) {
    const line = String(lines[i]);
    const at = line.indexOf("Device: ");
    if (at === -1) continue;
    const device = line.slice(at).trim();
    return device.length > 8 ? device : "";
  }
  return "";
}
