// The coding conversation's side panel: the "Coding Agent" header, the
// working folder, the Git check and the file explorer with its preview.
import { File, Folder, FolderOpen, RefreshCw, X } from "lucide-react";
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
  const [gitMissing, setGitMissing] = useState(false);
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

  const checkGit = useCallback(() => {
    backendCall("check_git_installed").then(
      (answer) => setGitMissing(answer === false || (typeof answer === "object" && answer !== null && (answer as { installed?: unknown }).installed === false)),
      (error) => logger.warn("[coding] the Git check did not answer", { error }),
    );
  }, []);

  useEffect(() => {
    checkGit();
    backendCall("android_studio_available").then(
      (answer) => setStudio(answer === true || (typeof answer === "object" && answer !== null && (answer as { available?: unknown }).available === true)),
      () => setStudio(false),
    );
  }, [checkGit]);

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

  return (
    <aside className="flex w-80 min-w-[14rem] flex-col border-r border-white/10 text-sm" data-testid="coding-surface">
      <div className="flex items-center gap-2 border-b border-white/10 px-2 py-1">
        <strong>{EXPLORER_TEXTS.header}</strong>
        <button
          type="button"
          className="ml-auto text-xs"
          title={`Terminal (${TERMINAL_SHORTCUT})`}
          aria-pressed={terminalOpen}
          onClick={() => setTerminalOpen(!terminalOpen)}
        >
          Terminal
        </button>
        {folder && studio && (
          <button type="button" className="text-xs" onClick={() => void backendCall("open_in_android_studio", { path: folder }).catch(() => undefined)}>
            {EXPLORER_TEXTS.openInAndroidStudio}
          </button>
        )}
      </div>
      <CodexModeDropdown conversationId={conversationId} />
      <PlanApprovalBar conversationId={conversationId} />
      <CodexConfirmCard conversationId={conversationId} />
      <StagedChangesList conversationId={conversationId} />
      {gitMissing && (
        <div className="border-b border-white/10 p-2 text-xs text-amber-300">
          {EXPLORER_TEXTS.gitMissing}{" "}
          <button type="button" className="underline" onClick={checkGit}>
            {EXPLORER_TEXTS.recheckGit}
          </button>
        </div>
      )}
      <div className="flex items-center gap-1 px-2 py-1 text-xs">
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
      {terminalOpen && <TerminalPanel folder={folder} onClose={() => setTerminalOpen(false)} />}
    </aside>
  );
}
