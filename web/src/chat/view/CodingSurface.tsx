// The coding conversation's side panel: the "Coding Agent" header with
// Terminal, Review and New, the working folder, the Git check and the file
// explorer with its preview. The panel can be resized and the explorer
// collapsed.
import { ChevronDown, ChevronRight, File, Folder, FolderOpen, RefreshCw, X } from "lucide-react";
import { useCallback, useEffect, useState } from "react";
import { backendCall, isDesktopShell } from "../../bridge/backend";
import { logger } from "../../bridge/logger";
import { isTerminalToggle, TERMINAL_SHORTCUT, TerminalPanel } from "../../terminal/TerminalPanel";
import { useCodexStore } from "../../agent/stores/codex_store";
import { useAgentModeStore } from "../../agent/agent_mode_store";
import { CodexConfirmCard } from "../../codex/CodexConfirmCard";
import { CodexModeDropdown } from "../../codex/CodexModeDropdown";
import { PlanApprovalBar } from "../../codex/PlanApprovalBar";
import { StagedChangesList } from "../../codex/StagedChangesList";
import { useSettingsStore } from "../../stores/settings_store";
import { startNewCodingSession } from "./coding_session";
import { useExplorerLayout, EXPLORER_MAX_WIDTH, EXPLORER_MIN_WIDTH } from "./explorer_width";
import { GitCheck } from "./GitCheck";
import { binaryFileText, EXPLORER_TEXTS, insideWorkspace, previewKind, previewSandbox, shortenForPreview, visibleEntries, type DirEntry } from "./preview_rules";

const DEFAULT_WORKSPACE_TEXT = "the default workspace folder";

type Listing = { state: "idle" } | { state: "loading" } | { state: "failed" } | { state: "ready"; entries: DirEntry[] };

type Preview =
  | { kind: "text"; text: string; shortened: boolean }
  | { kind: "html"; html: string }
  | { kind: "image"; src: string }
  | { kind: "binary"; size: number }
  | { kind: "refused" }
  | { kind: "failed" };

export function HtmlPreview({ html }: { html: string }) {
  const [scripts, setScripts] = useState(false);
  return (
    <div className="flex min-h-0 flex-1 flex-col gap-1">
      <div className="flex items-center gap-2 text-xs opacity-70">
        <span>{EXPLORER_TEXTS.sandboxNote}</span>
        <label className="flex items-center gap-1">
          <input type="checkbox" checked={scripts} onChange={(event) => setScripts(event.target.checked)} />
          {EXPLORER_TEXTS.enableScripts}
        </label>
      </div>
      {/* Re-mounted when scripts change: a sandbox applies at navigation. */}
      <iframe key={String(scripts)} title="HTML preview" data-testid="html-preview" sandbox={previewSandbox(scripts)} srcDoc={html} className="min-h-[12rem] flex-1 bg-white" />
    </div>
  );
}

// fs_read_bytes answers {base64, bytes}.
function bytesToBase64(value: unknown): string | null {
  const record = typeof value === "object" && value !== null ? (value as Record<string, unknown>) : null;
  return typeof record?.base64 === "string" ? record.base64 : null;
}

// The backend's workspace guard reads the chat and its folder from these.
type Scope = { chatId: string; workingDirectory: string };

async function readPreview(root: string, entry: DirEntry, scope: Scope): Promise<Preview> {
  if (!insideWorkspace(root, entry.path)) return { kind: "refused" };
  const kind = previewKind(entry.path);
  if (kind === "image") {
    const data = bytesToBase64(await backendCall("fs_read_bytes", { path: entry.path, ...scope }));
    if (!data) return { kind: "failed" };
    const ext = entry.path.split(".").pop()?.toLowerCase() ?? "png";
    return { kind: "image", src: `data:image/${ext === "svg" ? "svg+xml" : ext === "jpg" ? "jpeg" : ext};base64,${data}` };
  }
  const answer = await backendCall("fs_read", { path: entry.path, ...scope });
  const record = typeof answer === "object" && answer !== null ? (answer as Record<string, unknown>) : null;
  if (record?.encoding === "binary") return { kind: "binary", size: Number(record.bytes ?? 0) };
  const text = typeof answer === "string" ? answer : typeof record?.content === "string" ? record.content : null;
  if (text === null) return { kind: "failed" };
  if (kind === "html") return { kind: "html", html: shortenForPreview(text).text };
  return { kind: "text", ...shortenForPreview(text) };
}

export function CodingSurface({ conversationId }: { conversationId: string }) {
  const folder = useCodexStore((state) => state.threads[conversationId]?.workingDirectory ?? state.workingDirectory);
  const setFolder = useCallback((_conversationId: string, picked: string | null) => {
    const codex = useCodexStore.getState();
    if (picked) codex.setWorkingDirectory(picked);
    else codex.clearWorkingDirectory();
    codex.setThreadWorkingDirectory(conversationId, picked);
  }, [conversationId]);
  const chatId = useAgentModeStore((state) => state.workspaceSlugs[conversationId] ?? conversationId);
  const scopeOf = useCallback((root: string | null): Scope => ({ chatId, workingDirectory: root ?? "" }), [chatId]);
  const [listing, setListing] = useState<Listing>({ state: "idle" });
  const [preview, setPreview] = useState<Preview | null>(null);
  const reviewMode = useSettingsStore((state) => state.settings.codexReviewMode === true);
  const layout = useExplorerLayout();
  const [studio, setStudio] = useState(false);
  const [terminalOpen, setTerminalOpen] = useState(false);

  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      if (!isTerminalToggle(event)) return;
      event.preventDefault();
      setTerminalOpen((open) => !open);
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, []);

  useEffect(() => {
    backendCall("android_studio_available").then(
      (answer) => setStudio(answer === true || (typeof answer === "object" && answer !== null && (answer as { available?: unknown }).available === true)),
      () => setStudio(false),
    );
  }, []);

  const list = useCallback(async (path: string) => {
    setListing({ state: "loading" });
    try {
      setListing({ state: "ready", entries: visibleEntries(await backendCall("fs_list", { path, ...scopeOf(folder) })) });
    } catch (error) {
      logger.warn("[coding] listing the working folder failed", { error });
      setListing({ state: "failed" });
    }
  }, [folder, scopeOf]);

  useEffect(() => {
    setPreview(null);
    if (folder) void list(folder);
    else setListing({ state: "idle" });
  }, [folder, list]);

  const pick = async () => {
    try {
      let picked: string | null;
      if (isDesktopShell()) {
        // The picked folder becomes the agent's working folder, so it joins the workspace roots.
        picked = await backendCall("pick_folder", { defaultPath: folder, asWorkspace: true });
      } else {
        picked = window.prompt(EXPLORER_TEXTS.enterFolderPath)?.trim() || null;
      }
      if (picked) setFolder(conversationId, picked);
    } catch (error) {
      logger.warn("[coding] picking the working folder failed", { error });
    }
  };

  const open = async (entry: DirEntry) => {
    if (!folder) return;
    try {
      setPreview(await readPreview(folder, entry, scopeOf(folder)));
    } catch {
      setPreview({ kind: "failed" });
    }
  };

  const toggleReview = () => useSettingsStore.getState().updateSettings({ codexReviewMode: !reviewMode });

  return (
    <aside className="relative flex min-w-[14rem] flex-col border-r border-white/10 text-sm" style={{ width: layout.width }} data-testid="coding-surface">
      <div className="flex flex-wrap items-center gap-2 border-b border-white/10 px-2 py-1">
        <strong>{EXPLORER_TEXTS.header}</strong>
        <span className="flex-1" />
        <button
          type="button"
          className="text-xs"
          title={`Terminal (${TERMINAL_SHORTCUT})`}
          aria-pressed={terminalOpen}
          onClick={() => setTerminalOpen(!terminalOpen)}
        >
          Terminal
        </button>
        <button type="button" className="text-xs" aria-pressed={reviewMode} title={EXPLORER_TEXTS.reviewTooltip} onClick={toggleReview}>
          {EXPLORER_TEXTS.review}
        </button>
        <button type="button" className="text-xs" title={EXPLORER_TEXTS.newSessionTooltip} onClick={() => startNewCodingSession(conversationId)}>
          {EXPLORER_TEXTS.newSession}
        </button>
        {folder && studio && (
          <button type="button" className="text-xs" onClick={() => void backendCall("open_in_android_studio", { path: folder }).catch(() => undefined)}>
            {EXPLORER_TEXTS.openInAndroidStudio}
          </button>
        )}
      </div>
      {reviewMode && (
        <p role="status" className="border-b border-white/10 p-2 text-xs text-sky-300" data-testid="review-mode-note">
          {EXPLORER_TEXTS.reviewActive}
        </p>
      )}
      <CodexModeDropdown conversationId={conversationId} />
      <PlanApprovalBar conversationId={conversationId} />
      <CodexConfirmCard conversationId={conversationId} />
      <StagedChangesList conversationId={conversationId} />
      <GitCheck />
      <div className="flex items-center gap-1 px-2 py-1 text-xs">
        <button
          type="button"
          aria-expanded={!layout.collapsed}
          aria-controls="coding-explorer"
          aria-label={layout.collapsed ? EXPLORER_TEXTS.showExplorer : EXPLORER_TEXTS.hideExplorer}
          title={layout.collapsed ? EXPLORER_TEXTS.showExplorer : EXPLORER_TEXTS.hideExplorer}
          onClick={layout.toggleCollapsed}
        >
          {layout.collapsed ? <ChevronRight size={12} /> : <ChevronDown size={12} />}
        </button>
        <button type="button" onClick={() => void pick()}>
          <FolderOpen size={12} className="inline" /> {EXPLORER_TEXTS.selectFolder}
        </button>
        {folder && (
          <>
            <button type="button" aria-label={EXPLORER_TEXTS.refresh} title={EXPLORER_TEXTS.refresh} onClick={() => void list(folder)}>
              <RefreshCw size={12} />
            </button>
            <button type="button" aria-label={EXPLORER_TEXTS.removeFolder} title={EXPLORER_TEXTS.removeFolder} onClick={() => setFolder(conversationId, null)}>
              <X size={12} />
            </button>
          </>
        )}
      </div>
      {folder ? (
        <div className="truncate px-2 text-xs opacity-70" title={folder} data-testid="working-folder">
          {folder}
        </div>
      ) : (
        <p className="px-2 text-xs opacity-70">
          {EXPLORER_TEXTS.noFolderBefore}
          {DEFAULT_WORKSPACE_TEXT}
          {EXPLORER_TEXTS.noFolderAfter}
        </p>
      )}
      {!layout.collapsed && (
        <div id="coding-explorer" className="flex min-h-0 flex-1 flex-col" data-testid="file-explorer">
          <div className="min-h-0 flex-1 overflow-y-auto px-2 py-1">
            {listing.state === "failed" && <p className="text-xs text-red-300">{EXPLORER_TEXTS.failedToRead}</p>}
            {listing.state === "ready" && listing.entries.length === 0 && <p className="text-xs opacity-70">{EXPLORER_TEXTS.emptyDirectory}</p>}
            {listing.state === "ready" &&
              listing.entries.map((entry) => (
                <button key={entry.path} type="button" className="flex w-full items-center gap-1 text-left text-xs" onClick={() => (entry.isDir ? void list(entry.path) : void open(entry))}>
                  {entry.isDir ? <Folder size={12} /> : <File size={12} />}
                  {entry.name}
                </button>
              ))}
          </div>
          {preview && (
            <div className="flex max-h-[50%] min-h-0 flex-col border-t border-white/10 p-2 text-xs" data-testid="file-preview">
              {preview.kind === "refused" && <p>{EXPLORER_TEXTS.outsideWorkspace}</p>}
              {preview.kind === "failed" && <p>{EXPLORER_TEXTS.previewFailed}</p>}
              {preview.kind === "binary" && <p>{binaryFileText(preview.size)}</p>}
              {preview.kind === "image" && <img src={preview.src} alt="" className="max-w-full" />}
              {preview.kind === "html" && <HtmlPreview html={preview.html} />}
              {preview.kind === "text" && (
                <>
                  {preview.shortened && <p className="opacity-70">{EXPLORER_TEXTS.shortened}</p>}
                  <pre className="overflow-auto whitespace-pre-wrap">{preview.text}</pre>
                </>
              )}
            </div>
          )}
        </div>
      )}
      {layout.collapsed && <div className="flex-1" />}
      {terminalOpen && <TerminalPanel folder={folder} onClose={() => setTerminalOpen(false)} />}
      <div
        role="separator"
        aria-orientation="vertical"
        aria-label={EXPLORER_TEXTS.resizeExplorer}
        aria-valuenow={layout.width}
        aria-valuemin={EXPLORER_MIN_WIDTH}
        aria-valuemax={EXPLORER_MAX_WIDTH}
        tabIndex={0}
        data-testid="explorer-resize"
        className="absolute right-0 top-0 h-full w-1.5 translate-x-1/2 cursor-col-resize hover:bg-white/20 focus:bg-white/20 focus:outline-none"
        onPointerDown={layout.onHandlePointerDown}
        onKeyDown={layout.onHandleKeyDown}
      />
    </aside>
  );
}
