// The conversation's messages: model mark, markdown text, collapsed
// reasoning, files, the documents an answer drew on, the fork switcher and
// the per-message actions.
import { Check, ChevronLeft, ChevronRight, Copy, GitBranch, Pencil, RefreshCw, Trash2 } from "lucide-react";
import { useEffect, useRef, useState, type KeyboardEvent } from "react";
import { useAgentModeStore } from "../../agent/agent_mode_store";
import { useUiStore } from "../../stores/ui_store";
import { forkSwitcherLabel, forkSwitchers, useChatStore, type Conversation, type Message } from "../store";
import { hasToolCallBlock, looksLikeToolCall, stripThinkingForDisplay, stripToolBlocks } from "../texttools";
import { unbackedLinksWarning } from "../../agent/loop/unbacked_links";
import { SaveAsButton, SaveAsForm } from "../files/SaveAsAnswer";
import { MessageOrders } from "../create/MessageOrders";
import { AgentBlocks } from "./AgentBlocks";
import { useFollowEnd } from "./follow_end";
import { Markdown } from "./Markdown";
import { isRefusalMessage } from "./refusal";
import { useStreamingText } from "./streaming_text";
import { VIEW_TEXTS } from "./view_texts";

export interface MessageActions {
  regenerate: (conversationId: string, messageId: string) => Promise<boolean>;
  editAndResend: (conversationId: string, messageId: string, text: string) => Promise<boolean>;
  isGenerating: boolean;
  /** Answers the tool call waiting for approval in this conversation. */
  approveToolCall?: () => void;
  rejectToolCall?: () => void;
}

const COPIED_MS = 2000;

export function onlyToolCall(content: string): boolean {
  const text = content.trim();
  if (!text) return false;
  if (hasToolCallBlock(text)) return stripToolBlocks(text).trim() === "";
  return looksLikeToolCall(text);
}

function shownText(message: Message): string {
  const text = message.role === "user" && message.displayContent !== undefined ? message.displayContent : message.content;
  return message.role === "assistant" ? stripThinkingForDisplay(text) : text;
}

function MessageEditor({ initial, user, onSave, onResend, onCancel }: { initial: string; user: boolean; onSave: (text: string) => void; onResend: (text: string) => void; onCancel: () => void }) {
  const [draft, setDraft] = useState(initial);
  const onKeyDown = (event: KeyboardEvent<HTMLTextAreaElement>) => {
    if (event.key === "Escape") onCancel();
    else if (event.key === "Enter" && (event.ctrlKey || event.metaKey) && user) {
      event.preventDefault();
      onResend(draft);
    } else if (event.key === "Enter" && !event.shiftKey && !event.ctrlKey && !event.metaKey) {
      event.preventDefault();
      onSave(draft);
    }
  };
  return (
    <div className="space-y-1">
      <textarea autoFocus value={draft} onChange={(event) => setDraft(event.target.value)} onKeyDown={onKeyDown} className="w-full rounded bg-white/5 p-2" aria-label={VIEW_TEXTS.editMessage} />
      <div className="flex gap-2 text-xs">
        <button type="button" onClick={() => onSave(draft)}>
          {VIEW_TEXTS.save}
        </button>
        {user && (
          <button type="button" onClick={() => onResend(draft)}>
            {VIEW_TEXTS.saveAndResend}
          </button>
        )}
        <button type="button" onClick={onCancel}>
          {VIEW_TEXTS.cancel}
        </button>
      </div>
    </div>
  );
}

function MessageRow({ conversation, message, actions, streaming }: { conversation: Conversation; message: Message; actions: MessageActions; streaming: boolean }) {
  const [editing, setEditing] = useState(false);
  const [copied, setCopied] = useState(false);
  const [confirmDelete, setConfirmDelete] = useState(false);
  const [savingAs, setSavingAs] = useState(false);
  const timers = useRef<ReturnType<typeof setTimeout>[]>([]);
  useEffect(() => () => timers.current.forEach(clearTimeout), []);
  const store = useChatStore.getState;
  const user = message.role === "user";
  const text = shownText(message);
  const rendered = useStreamingText(text, streaming);
  const agentOn = useAgentModeStore((state) => state.agentModeActive[conversation.id] === true);
  const codingOrGroup = conversation.mode === "codex" || (conversation.groupModels?.length ?? 0) > 0;

  const copy = async () => {
    try {
      await navigator.clipboard.writeText(text);
      setCopied(true);
      timers.current.push(setTimeout(() => setCopied(false), COPIED_MS));
    } catch {
      // The clipboard can be refused; the button simply stays as it is.
    }
  };
  const remove = () => {
    if (!confirmDelete) {
      setConfirmDelete(true);
      timers.current.push(setTimeout(() => setConfirmDelete(false), 3000));
      return;
    }
    store().deleteMessage(conversation.id, message.id);
  };
  const branch = () => {
    const id = store().duplicateConversation(conversation.id, { endAt: message.id });
    if (id) {
      store().setActiveConversation(id);
      useUiStore.getState().setView("chat");
    }
  };
  const save = (draft: string) => {
    setEditing(false);
    if (user) store().saveUserEdit(conversation.id, message.id, draft);
    else store().updateMessageContent(conversation.id, message.id, draft);
  };
  const resend = (draft: string) => {
    setEditing(false);
    void actions.editAndResend(conversation.id, message.id, draft);
  };

  if (message.hidden) return null;
  return (
    <div className={`group rounded p-2 ${user ? "ml-auto max-w-[85%] bg-white/5" : ""}`} data-role={message.role} data-testid="message" data-message-id={message.id}>
      {message.role === "assistant" && message.modelId && (
        <div className="mb-1 text-xs opacity-70" data-testid="model-mark">
          {message.groupSpeakerName ? `${message.groupSpeakerName} · ${message.modelId}` : message.modelId}
        </div>
      )}
      {message.thinking && (
        <details className="mb-1 text-sm opacity-70">
          <summary>{VIEW_TEXTS.reasoning}</summary>
          <div className="whitespace-pre-wrap">{message.thinking}</div>
        </details>
      )}
      {message.role === "assistant" && (message.agentBlocks?.length ?? 0) > 0 && (
        <AgentBlocks
          blocks={message.agentBlocks!}
          approval={actions.approveToolCall && actions.rejectToolCall ? { approve: actions.approveToolCall, reject: actions.rejectToolCall } : undefined}
        />
      )}
      {editing ? (
        <MessageEditor initial={text} user={user} onSave={save} onResend={resend} onCancel={() => setEditing(false)} />
      ) : (
        <div data-testid="message-text" className={message.notice ? "text-sm italic opacity-80" : undefined}>
          {user ? <div className="whitespace-pre-wrap">{text}</div> : <Markdown text={rendered} />}
        </div>
      )}
      {message.role === "assistant" && (message.agentBlocks?.length ?? 0) > 0 && <MessageOrders message={message} />}
      {(message.files?.length ?? 0) > 0 && (
        <div className="mt-1 flex flex-wrap gap-1 text-xs">
          {message.files!.map((file, index) => (
            <span key={index} className="rounded bg-white/10 px-2 py-0.5" title={file.sha256}>
              {file.name}
            </span>
          ))}
        </div>
      )}
      {(message.images?.length ?? 0) > 0 && (
        <div className="mt-1 flex flex-wrap gap-1 text-xs">
          {message.images!.map((image, index) => (
            <span key={index} className="rounded bg-white/10 px-2 py-0.5">
              {image.name}
            </span>
          ))}
        </div>
      )}
      {message.role === "assistant" && Array.isArray(message.unbackedLinks) && message.unbackedLinks.length > 0 && (
        <div className="mt-1 text-xs text-amber-300" role="note" data-testid="unbacked-links">
          {unbackedLinksWarning(message.unbackedLinks as string[])}
        </div>
      )}
      {message.role === "assistant" && !message.notice && (message.sources?.length ?? 0) > 0 && (
        <div className="mt-1 text-xs opacity-70" data-testid="message-sources">
          {VIEW_TEXTS.sources} {message.sources!.join(", ")}
        </div>
      )}
      {message.role === "assistant" && onlyToolCall(message.content) && !agentOn && (
        <div className="mt-1 flex items-center gap-2 text-xs text-amber-300" role="note">
          <span>{VIEW_TEXTS.toolCallAgentOff}</span>
          <button type="button" className="rounded bg-white/10 px-2 py-0.5" onClick={() => useAgentModeStore.getState().toggleAgentMode(conversation.id)}>
            {VIEW_TEXTS.enableAgent}
          </button>
        </div>
      )}
      {!codingOrGroup && isRefusalMessage(message) && (
        <div className="mt-1 text-xs text-amber-300" role="note">
          {VIEW_TEXTS.refusalBefore}
          <strong>{VIEW_TEXTS.unfilteredMark}</strong>
          {VIEW_TEXTS.refusalAfter}
        </div>
      )}
      {!message.notice && message.role !== "system" && (
        <div className="mt-1 flex gap-2 text-xs opacity-70 group-hover:opacity-100">
          <button type="button" aria-label={user ? VIEW_TEXTS.editMessage : VIEW_TEXTS.editResponse} title={user ? VIEW_TEXTS.editMessage : VIEW_TEXTS.editResponse} onClick={() => setEditing(true)} disabled={actions.isGenerating}>
            <Pencil size={12} />
          </button>
          {!user && (
            <button type="button" aria-label={VIEW_TEXTS.regenerate} title={VIEW_TEXTS.regenerate} disabled={actions.isGenerating} onClick={() => void actions.regenerate(conversation.id, message.id)}>
              <RefreshCw size={12} />
            </button>
          )}
          <button type="button" aria-label={VIEW_TEXTS.copyMessage} title={copied ? VIEW_TEXTS.copied : VIEW_TEXTS.copyMessage} onClick={() => void copy()}>
            {copied ? <Check size={12} /> : <Copy size={12} />}
            {copied && <span>{VIEW_TEXTS.copied}</span>}
          </button>
          {!user && <SaveAsButton onOpen={() => setSavingAs(true)} />}
          <button type="button" aria-label={VIEW_TEXTS.branch} title={VIEW_TEXTS.branchTitle} onClick={branch}>
            <GitBranch size={12} />
          </button>
          <button type="button" aria-label={VIEW_TEXTS.deleteMessage} title={confirmDelete ? VIEW_TEXTS.confirmDelete : VIEW_TEXTS.deleteMessage} onClick={remove} disabled={actions.isGenerating}>
            <Trash2 size={12} />
            {confirmDelete && <span>{VIEW_TEXTS.confirmDelete}</span>}
          </button>
        </div>
      )}
      {savingAs && <SaveAsForm text={text} onClose={() => setSavingAs(false)} />}
    </div>
  );
}

export function MessageList({ conversation, actions }: { conversation: Conversation; actions: MessageActions }) {
  const switchers = forkSwitchers(conversation);
  const scroller = useRef<HTMLDivElement>(null);
  const content = useRef<HTMLDivElement>(null);
  const last = conversation.messages[conversation.messages.length - 1];
  // Another conversation, or a message the user just sent, goes to the end.
  const userSent = last?.role === "user" ? last.id : null;
  const { onScroll, onWheel } = useFollowEnd(scroller, content, `${conversation.id}\n${userSent ?? ""}`);
  return (
    <div ref={scroller} onScroll={onScroll} onWheel={onWheel} className="min-h-0 flex-1 overflow-y-auto p-4" data-testid="message-list">
      <div ref={content} className="space-y-3">
        {conversation.messages.map((message) => {
          const switcher = switchers.find((entry) => entry.messageId === message.id);
          return (
            <div key={message.id}>
              {switcher && (
                <div className="mb-1 flex items-center gap-1 text-xs opacity-70" data-testid="fork-switcher">
                  <button type="button" aria-label="Previous version" disabled={switcher.index <= 1} onClick={() => useChatStore.getState().switchFork(conversation.id, switcher.anchor, switcher.index - 2)}>
                    <ChevronLeft size={12} />
                  </button>
                  <span>{forkSwitcherLabel(switcher)}</span>
                  <button type="button" aria-label="Next version" disabled={switcher.index >= switcher.total} onClick={() => useChatStore.getState().switchFork(conversation.id, switcher.anchor, switcher.index)}>
                    <ChevronRight size={12} />
                  </button>
                </div>
              )}
              <MessageRow conversation={conversation} message={message} actions={actions} streaming={actions.isGenerating && message === last && message.role === "assistant"} />
            </div>
          );
        })}
      </div>
    </div>
  );
}
