// The writes staged in ask mode, waiting for the user: apply them to disk
// or discard them.
import { useState } from "react";
import { useAgentModeStore } from "../agent/agent_mode_store";
import { useStagedChangesStore } from "../agent/stores/staged_changes_store";
import { resolveWorkingFolder } from "./codex_turn";
import { applyStagedChanges } from "./codex_tools";
import { STAGED_TEXTS } from "./codex_texts";

export function StagedChangesList({ conversationId }: { conversationId: string }) {
  const changes = useStagedChangesStore((state) => state.byChat[conversationId]);
  const [failed, setFailed] = useState<string[]>([]);
  if (!changes?.length) return null;
  const apply = async () => {
    const { binding } = resolveWorkingFolder(conversationId);
    const chatId = useAgentModeStore.getState().workspaceSlugs[conversationId] ?? conversationId;
    setFailed(await applyStagedChanges(conversationId, changes, { chatId, ...(binding?.path ? { workingDirectory: binding.path } : {}) }));
  };
  return (
    <div className="m-2 rounded border border-white/15 p-2 text-xs" data-testid="staged-changes">
      <strong>{STAGED_TEXTS.title(changes.length)}</strong>
      <ul className="my-1">
        {changes.map((change) => (
          <li key={change.id} className="truncate" title={change.path}>
            {change.path}
          </li>
        ))}
      </ul>
      {failed.length > 0 && <p className="text-red-300">{STAGED_TEXTS.failed(failed)}</p>}
      <div className="flex gap-2">
        <button type="button" className="rounded bg-emerald-500 px-2 py-0.5 text-black" onClick={() => void apply()}>
          {STAGED_TEXTS.apply}
        </button>
        <button type="button" className="rounded border border-white/20 px-2 py-0.5" onClick={() => useStagedChangesStore.getState().clear(conversationId)}>
          {STAGED_TEXTS.discard}
        </button>
      </div>
    </div>
  );
}
