// The card that asks before the coding agent runs a command: the tool, the
// command, "Run" (focused) and "No", and a way to switch confirmation off.
import { useCodexConfirmStore } from "../agent/stores/codex_confirm_store";
import { useUiStore } from "../stores/ui_store";
import { CONFIRM_TEXTS } from "./codex_texts";

export function CodexConfirmCard({ conversationId }: { conversationId: string }) {
  const pending = useCodexConfirmStore((state) => (state.pending?.conversationId === conversationId ? state.pending : null));
  const answer = useCodexConfirmStore((state) => state.answer);
  if (!pending) return null;
  return (
    <div role="alertdialog" aria-label={`${pending.tool} ${CONFIRM_TEXTS.needsOk}`} className="m-2 rounded border border-amber-400/60 bg-amber-400/10 p-2 text-xs" data-testid="codex-confirm-card">
      <div className="flex items-center gap-2">
        <strong>{pending.tool}</strong>
        <span className="opacity-80">{CONFIRM_TEXTS.needsOk}</span>
        {pending.cloud && <span className="rounded bg-sky-500/20 px-1 text-sky-200">{CONFIRM_TEXTS.cloud}</span>}
      </div>
      <pre className="my-2 max-h-40 overflow-auto whitespace-pre-wrap rounded bg-black/30 p-1" data-testid="codex-confirm-command">
        {pending.command ?? CONFIRM_TEXTS.noPreview}
      </pre>
      <div className="flex items-center gap-2">
        {/* Focused so Enter runs it, as in a terminal prompt. */}
        <button type="button" autoFocus className="rounded bg-amber-500 px-2 py-0.5 text-black" onClick={() => answer(pending.id, true)}>
          {CONFIRM_TEXTS.run}
        </button>
        <button type="button" className="rounded border border-white/20 px-2 py-0.5" onClick={() => answer(pending.id, false)}>
          {CONFIRM_TEXTS.no}
        </button>
        <button type="button" className="ml-auto underline opacity-70" onClick={() => useUiStore.getState().openSettingsAt("coding-agent")}>
          {CONFIRM_TEXTS.switchOff}
        </button>
      </div>
    </div>
  );
}
