// The plain-markup screen shown when the boot itself fails.
import { resetSettingsAndReload } from "./reset";
import { showWindowBestEffort } from "./show_window";

export function escapeHtml(text: string): string {
  return text
    .replace(/&/g, "&amp;")
    .replace(/</g, "&lt;")
    .replace(/>/g, "&gt;")
    .replace(/"/g, "&quot;")
    .replace(/'/g, "&#39;");
}

function errorDetail(error: unknown): string {
  if (error instanceof Error) return error.stack || error.message || String(error);
  if (error && typeof error === "object") {
    const e = error as { stack?: unknown; message?: unknown };
    if (typeof e.stack === "string" && e.stack) return e.stack;
    if (typeof e.message === "string" && e.message) return e.message;
  }
  return String(error);
}

const BUTTON_STYLE =
  "cursor:pointer;border-radius:8px;padding:8px 16px;font-size:13px;border:1px solid rgba(255,255,255,0.15);background:rgba(255,255,255,0.06);color:#e5e5e5";

export function showFatalBootScreen(root: HTMLElement, error: unknown): void {
  void showWindowBestEffort();
  console.error("[Velto AI] fatal boot error", error);
  root.innerHTML = `<div style="position:fixed;inset:0;background:#171717;color:#e5e5e5;display:flex;flex-direction:column;align-items:center;justify-content:center;gap:14px;font-family:system-ui;padding:24px;text-align:center">
<div style="font-size:18px;font-weight:600">Velto AI couldn\u2019t start</div>
<pre style="font-size:12px;color:#9ca3af;max-width:560px;max-height:160px;overflow:auto;white-space:pre-wrap;word-break:break-word;text-align:left;background:rgba(0,0,0,0.3);padding:10px;border-radius:8px;margin:0">${escapeHtml(errorDetail(error))}</pre>
<div style="display:flex;gap:12px;margin-top:6px"><button id="kh-fatal-reload" style="${BUTTON_STYLE}">Reload</button><button id="kh-fatal-reset" style="${BUTTON_STYLE}">Reset settings &amp; reload</button></div>
<div style="font-size:11px;color:#6b7280;max-width:520px">Reset clears app settings (providers, preferences) but keeps your chats &amp; knowledge.</div>
</div>`;
  root.querySelector("#kh-fatal-reload")?.addEventListener("click", () => window.location.reload());
  root.querySelector("#kh-fatal-reset")?.addEventListener("click", () => resetSettingsAndReload());
}
