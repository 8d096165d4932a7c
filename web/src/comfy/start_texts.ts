// Texts read from ComfyUI's console: the failure of a ComfyUI that does not
// come up with its last lines, the broken-environment advice, the device line
// ComfyUI prints when it starts, and why a freshly installed pack's node is
// still missing.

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

// Colour and cursor sequences of a terminal (CSI … final byte).
const TERMINAL_CODES = /\u001b\[[0-?]*[ -/]*[@-~]/g;
const CANNOT_IMPORT = "Cannot import";
const IMPORT_FAILED = "(IMPORT FAILED)";

function lastWith(lines: readonly string[], phrase: string): string | undefined {
  for (let i = lines.length - 1; i >= 0; i -= 1) if (lines[i].includes(phrase)) return lines[i];
  return undefined;
}

/**
 * Why ComfyUI still lacks a node after its pack was installed: the pack's
 * newest "Cannot import" line (from that phrase on), else its newest
 * "(IMPORT FAILED)" line, else the text that ComfyUI printed no import error.
 */
export function packLoadFailureText(pack: string, nodeType: string, lines: readonly string[]): string {
  const own = lines.map((line) => String(line).replace(TERMINAL_CODES, "").trim()).filter((line) => line.includes(pack));
  const cannot = lastWith(own, CANNOT_IMPORT);
  const reported = cannot !== undefined ? cannot.slice(cannot.indexOf(CANNOT_IMPORT)) : lastWith(own, IMPORT_FAILED);
  if (reported !== undefined) {
    return `ComfyUI could not load ${pack}, so the ${nodeType} node is missing. ComfyUI reported: ${reported}`;
  }
  return `Installed ${pack} and restarted ComfyUI, but it still isn't listing the ${nodeType} node, and ComfyUI printed no import error for it. Restart ComfyUI under Settings, AI Backends, then try again.`;
}
