// The strip above a dispatched remote chat: live with its phones, or stopped.
import { useRemoteStore } from "../../remote";
import type { Conversation } from "../store";
import { phonesText, VIEW_TEXTS } from "./view_texts";

export function SessionStrip({ conversation }: { conversation: Conversation }) {
  const remote = useRemoteStore();
  if (remote.dispatchedConversationId !== conversation.id) return null;
  const restart = () => void remote.restart(conversation.model || null, conversation.systemPrompt).catch(() => undefined);
  if (!remote.enabled) {
    return (
      <div className="flex items-center gap-2 border-b border-white/10 px-3 py-1 text-xs" data-testid="session-strip">
        <span>
          {VIEW_TEXTS.serverStopped}
          {remote.error ? ", last attempt failed" : ", restart to reconnect mobile"}
        </span>
        <button type="button" title={VIEW_TEXTS.restartTitle} onClick={restart}>
          {VIEW_TEXTS.restart}
        </button>
      </div>
    );
  }
  return (
    <div className="flex items-center gap-2 border-b border-white/10 px-3 py-1 text-xs" data-testid="session-strip">
      <span>
        {VIEW_TEXTS.live}
        {phonesText(remote.connectedDevices.length)}
      </span>
      <button type="button" title={VIEW_TEXTS.restartTitle} onClick={restart}>
        {VIEW_TEXTS.restart}
      </button>
    </div>
  );
}
