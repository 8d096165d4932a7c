// The open conversation's memory project: typed changes apply at once,
// "Save project assignment" checks that the stored copy carries them.
import { useState } from "react";
import { persistConversationMemoryScope, useChatStore } from "../../../chat/store";
import { BUTTON_CLASS, INPUT_CLASS } from "../storage/FolderField";
import { MAX_SCOPE_LENGTH, SCOPE_NOT_VERIFIED_TEXT, SCOPE_SAVED_TEXT } from "./memory_rules";

export function ProjectScope({ conversationId, scope }: { conversationId: string; scope: string | undefined }) {
  const [draft, setDraft] = useState(scope ?? "");
  const [outcome, setOutcome] = useState<{ id: string; scope: string | undefined; ok: boolean } | null>(null);

  const save = async () => {
    const ok = await persistConversationMemoryScope(conversationId, draft);
    const stored = useChatStore.getState().conversations.find((conversation) => conversation.id === conversationId)?.memoryScope;
    setOutcome({ id: conversationId, scope: stored, ok });
  };

  const stillSaved = outcome?.ok === true && outcome.id === conversationId && outcome.scope === scope;
  return (
    <div className="space-y-1">
      <label className="block space-y-1">
        <span>Memory project ID for this conversation</span>
        <input
          className={INPUT_CLASS}
          maxLength={MAX_SCOPE_LENGTH}
          placeholder="Blank uses global memories only"
          value={draft}
          onChange={(event) => {
            setDraft(event.target.value);
            useChatStore.getState().setConversationMemoryScope(conversationId, event.target.value);
          }}
        />
      </label>
      <p className="text-xs opacity-70">
        Use the same stable ID in related conversations. Changes apply to future requests, not a running response. Existing memories are not
        moved, and earlier conversation content is not removed.
      </p>
      <div className="flex items-center gap-2">
        <button type="button" className={BUTTON_CLASS} onClick={() => void save()}>
          Save project assignment
        </button>
        {stillSaved && <span className="text-xs text-green-600">{SCOPE_SAVED_TEXT}</span>}
        {outcome && !outcome.ok && (
          <span role="alert" className="text-xs text-red-600">
            {SCOPE_NOT_VERIFIED_TEXT}
          </span>
        )}
      </div>
    </div>
  );
}
