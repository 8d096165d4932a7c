// The coding surface's terminal panel: header with the folder and a close
// button over the full terminal in the desktop shell, or the line terminal
// outside it and when the full terminal cannot start.
import { useState } from "react";
import { X } from "lucide-react";
import { isDesktopShell } from "../bridge/shell";
import { FullTerminal } from "./FullTerminal";
import { LineTerminal } from "./LineTerminal";

export const TERMINAL_SHORTCUT = "Ctrl+`";

export { isTerminalToggle } from "./full_terminal_logic";

export function TerminalPanel({ folder, onClose }: { folder: string | null; onClose: () => void }) {
  // undefined: the full terminal; a text: the line terminal with that note.
  const [fallback, setFallback] = useState<string | null | undefined>(() => (isDesktopShell() ? undefined : null));
  return (
    <section className="flex h-64 min-h-0 flex-col border-t border-white/10 bg-[#0c0c0c]" data-kh-terminal-panel>
      <div className="flex items-center gap-2 border-b border-white/10 px-2 py-1 text-xs">
        <span className="font-semibold text-neutral-200">Terminal</span>
        <span className="min-w-0 flex-1 truncate text-neutral-500" title={folder ?? undefined}>
          {folder ?? "default folder"}
        </span>
        <button
          type="button"
          aria-label="Close terminal"
          title={`Close terminal (${TERMINAL_SHORTCUT})`}
          className="text-neutral-400 hover:text-neutral-100"
          onClick={onClose}
        >
          <X size={12} />
        </button>
      </div>
      {fallback === undefined ? (
        <FullTerminal folder={folder} onFallback={setFallback} onExit={onClose} />
      ) : (
        <LineTerminal folder={folder} note={fallback ?? undefined} onClose={onClose} />
      )}
    </section>
  );
}
