// The "Docs" button above the composer: opens the Document Chat panel and
// shows how many documents the conversation has.
import { FileText } from "lucide-react";
import { PANEL_TEXTS } from "./panel_texts";
import { useRagStore } from "./rag_store";
import { useDocsAvailability } from "./use_embedding_lane";

const NONE: never[] = [];

export function DocsButton({ conversationId, open, onToggle }: { conversationId: string | null; open: boolean; onToggle: () => void }) {
  const availability = useDocsAvailability();
  const count = useRagStore((state) => (conversationId ? (state.documents[conversationId] ?? NONE).length : 0));
  const enabled = useRagStore((state) => (conversationId ? state.ragEnabled[conversationId] === true : false));
  if (!availability.visible) return null;
  const pressed = open || enabled;
  return (
    <button
      type="button"
      title={availability.title}
      aria-pressed={pressed}
      data-testid="docs-button"
      data-needs-setup={availability.needsSetup ? "true" : undefined}
      disabled={!availability.enabled}
      onClick={onToggle}
      className={`flex items-center gap-1 rounded px-2 py-1 text-xs ${pressed ? "bg-white/15" : "hover:bg-white/10"} ${availability.needsSetup ? "opacity-50" : ""}`}
    >
      <FileText size={14} />
      {PANEL_TEXTS.docsLabel}
      {count > 0 && (
        <span data-testid="docs-count" className={`rounded-full px-1.5 ${enabled ? "bg-emerald-600/80" : "bg-white/20"}`}>
          {count}
        </span>
      )}
    </button>
  );
}
