// The left sidebar: conversations of one kind at a time, new chats, search,
// row actions, the remote dispatch and its panel, a resize handle and the
// collapsed rail.
import { MessageSquarePlus, MoreHorizontal, PanelLeftClose } from "lucide-react";
import { useEffect, useMemo, useRef, useState } from "react";
import { useUiStore } from "../stores/ui_store";
import { useChatStore } from "../chat/store";
import { useModelStore } from "../models";
import { useRemoteStore } from "../remote";
import { formatRelativeTime } from "../ui/format";
import { RemotePanel } from "./RemotePanel";
import {
  SIDEBAR_TEXTS,
  TAB_LABELS,
  conversationsForTab,
  deletedAnnouncement,
  dispatchRemoteChat,
  emptyListText,
  startNewChat,
  type SidebarTab,
} from "./sidebar_logic";

const TABS: SidebarTab[] = ["chat", "code", "remote"];

function ConversationRow({ id, onDeleted }: { id: string; onDeleted: (title: string) => void }) {
  const conversation = useChatStore((state) => state.conversations.find((entry) => entry.id === id));
  const activeId = useChatStore((state) => state.activeConversationId);
  const [menuOpen, setMenuOpen] = useState(false);
  const [editing, setEditing] = useState(false);
  const [draft, setDraft] = useState("");
  if (!conversation) return null;
  const title = conversation.title || SIDEBAR_TEXTS.untitled;
  const open = () => {
    useChatStore.getState().setActiveConversation(id);
    useUiStore.getState().setView("chat");
  };
  const commitRename = () => {
    setEditing(false);
    if (draft.trim()) useChatStore.getState().renameConversation(id, draft.trim());
  };
  return (
    <li
      className={`group flex items-center gap-1 rounded px-2 py-1 text-sm ${id === activeId ? "bg-white/10" : "hover:bg-white/5"}`}
      data-conversation={id}
    >
      {editing ? (
        <input
          autoFocus
          aria-label={SIDEBAR_TEXTS.rename}
          className="flex-1 bg-transparent outline-none"
          value={draft}
          onChange={(event) => setDraft(event.target.value)}
          onBlur={commitRename}
          onKeyDown={(event) => {
            if (event.key === "Enter") commitRename();
            if (event.key === "Escape") setEditing(false);
          }}
        />
      ) : (
        <button type="button" className="flex-1 truncate text-left" onClick={open} onKeyDown={(event) => event.key === "Enter" && open()}>
          {title}
        </button>
      )}
      <span className="text-xs opacity-70">{formatRelativeTime(conversation.updatedAt)}</span>
      <div className="relative">
        <button
          type="button"
          aria-label={SIDEBAR_TEXTS.actions}
          aria-haspopup="menu"
          className="opacity-0 group-hover:opacity-100 focus:opacity-100"
          onClick={() => setMenuOpen((value) => !value)}
        >
          <MoreHorizontal size={14} />
        </button>
        {menuOpen && (
          <div role="menu" aria-label={SIDEBAR_TEXTS.actions} className="absolute right-0 z-30 w-40 rounded border border-white/10 bg-neutral-900 p-1">
            <button
              type="button"
              role="menuitem"
              className="block w-full px-2 py-1 text-left"
              onClick={() => {
                setMenuOpen(false);
                setDraft(conversation.title);
                setEditing(true);
              }}
            >
              {SIDEBAR_TEXTS.rename}
            </button>
            <button
              type="button"
              role="menuitem"
              className="block w-full px-2 py-1 text-left"
              onClick={() => {
                setMenuOpen(false);
                useChatStore.getState().duplicateConversation(id);
                useUiStore.getState().setView("chat");
              }}
            >
              {SIDEBAR_TEXTS.duplicate}
            </button>
            <button
              type="button"
              role="menuitem"
              className="block w-full px-2 py-1 text-left"
              onClick={async () => {
                setMenuOpen(false);
                await useChatStore.getState().deleteConversation(id);
                onDeleted(title);
              }}
            >
              {SIDEBAR_TEXTS.remove}
            </button>
          </div>
        )}
      </div>
    </li>
  );
}

export function Sidebar() {
  const [tab, setTab] = useState<SidebarTab>("chat");
  const [query, setQuery] = useState("");
  const [announcement, setAnnouncement] = useState("");
  const conversations = useChatStore((state) => state.conversations);
  const activeModel = useModelStore((state) => state.activeModel);
  const width = useUiStore((state) => state.sidebarWidth);
  const remoteError = useRemoteStore((state) => state.error);
  const dispatched = useRemoteStore((state) => state.dispatchedConversationId);
  const rows = useMemo(() => conversationsForTab(conversations, tab, query), [conversations, tab, query]);
  const dragging = useRef<{ x: number; width: number } | null>(null);

  useEffect(() => {
    const move = (event: PointerEvent) => {
      if (!dragging.current) return;
      useUiStore.getState().setSidebarWidth(dragging.current.width + event.clientX - dragging.current.x);
    };
    const up = () => (dragging.current = null);
    window.addEventListener("pointermove", move);
    window.addEventListener("pointerup", up);
    return () => {
      window.removeEventListener("pointermove", move);
      window.removeEventListener("pointerup", up);
    };
  }, []);

  return (
    <nav aria-label="Conversations" className="relative flex h-full flex-col gap-2 p-2" style={{ width }}>
      <div role="tablist" className="flex gap-1">
        {TABS.map((entry) => (
          <button
            key={entry}
            type="button"
            role="tab"
            aria-selected={tab === entry}
            className={`flex-1 rounded px-2 py-1 text-sm ${tab === entry ? "bg-white/10" : ""}`}
            onClick={() => setTab(entry)}
          >
            {TAB_LABELS[entry]}
          </button>
        ))}
        <button type="button" aria-label="Collapse sidebar" onClick={() => useUiStore.getState().toggleSidebar()}>
          <PanelLeftClose size={14} />
        </button>
      </div>
      {tab === "remote" ? (
        <div className="flex gap-1">
          <button type="button" className="flex-1 rounded bg-white/10 px-2 py-1 text-sm" onClick={() => void dispatchRemoteChat("lan")}>
            {SIDEBAR_TEXTS.dispatch} · {SIDEBAR_TEXTS.lan}
          </button>
          <button type="button" className="flex-1 rounded bg-white/10 px-2 py-1 text-sm" onClick={() => void dispatchRemoteChat("internet")}>
            {SIDEBAR_TEXTS.dispatch} · {SIDEBAR_TEXTS.internet}
          </button>
        </div>
      ) : (
        <button type="button" className="flex items-center gap-1 rounded bg-white/10 px-2 py-1 text-sm" onClick={() => startNewChat(tab)}>
          <MessageSquarePlus size={14} />
          {activeModel ? SIDEBAR_TEXTS.newChat : SIDEBAR_TEXTS.pickModelFirst}
        </button>
      )}
      <input
        aria-label={SIDEBAR_TEXTS.search}
        placeholder={SIDEBAR_TEXTS.search}
        className="rounded bg-white/5 px-2 py-1 text-sm outline-none"
        value={query}
        onChange={(event) => setQuery(event.target.value)}
      />
      {remoteError && tab === "remote" && <p role="alert" className="text-xs text-amber-400">{remoteError}</p>}
      {tab === "remote" && dispatched && <RemotePanel />}
      <ul className="flex-1 overflow-y-auto">
        {rows.length === 0 && <li className="px-2 py-1 text-sm opacity-70">{emptyListText(tab, query)}</li>}
        {rows.map((conversation) => (
          <ConversationRow key={conversation.id} id={conversation.id} onDeleted={(title) => setAnnouncement(deletedAnnouncement(title))} />
        ))}
      </ul>
      <div aria-live="polite" className="sr-only">
        {announcement}
      </div>
      <div
        role="separator"
        aria-orientation="vertical"
        title={SIDEBAR_TEXTS.resize}
        aria-label={SIDEBAR_TEXTS.resize}
        className="absolute right-0 top-0 h-full w-1 cursor-col-resize"
        onPointerDown={(event) => (dragging.current = { x: event.clientX, width })}
      />
    </nav>
  );
}

