// The simple terminal: one command at a time through the backend's one-shot
// shell runner, with folder changes kept by the panel.
import { useEffect, useRef, useState, type KeyboardEvent } from "react";
import { backendCall, isDesktopShell, isWindows } from "../bridge/backend";
import {
  COMMAND_TIMEOUT_MS,
  IDLE_PLACEHOLDER,
  NEEDS_APP_NOTE,
  RUNNING_PLACEHOLDER,
  START_NOTE,
  addToHistory,
  appendEntries,
  endLine,
  folderChangeCommand,
  folderFromOutput,
  outputEntries,
  parseFolderChange,
  promptOf,
  randomId,
  type RunAnswer,
  type TerminalEntry,
} from "./line_terminal_logic";

const KIND_CLASS: Record<TerminalEntry["kind"], string> = {
  cmd: "text-neutral-100",
  out: "text-neutral-300",
  err: "text-red-400",
  info: "text-neutral-500",
};

export function LineTerminal({ folder, note, onClose }: { folder: string | null; note?: string; onClose: () => void }) {
  const inShell = isDesktopShell();
  const [entries, setEntries] = useState<TerminalEntry[]>(() => [
    { kind: "info", text: note ?? (inShell ? START_NOTE : NEEDS_APP_NOTE) },
  ]);
  const [history, setHistory] = useState<string[]>([]);
  const [historyAt, setHistoryAt] = useState(-1);
  const [input, setInput] = useState("");
  const [cwd, setCwd] = useState<string | null>(folder);
  const [running, setRunning] = useState<string | null>(null);
  const inputRef = useRef<HTMLInputElement>(null);
  const endRef = useRef<HTMLDivElement>(null);

  // Block bodies: an effect must return nothing or its clean-up.
  useEffect(() => {
    inputRef.current?.focus();
  }, [running]);
  useEffect(() => {
    endRef.current?.scrollIntoView?.({ block: "end" });
  }, [entries]);

  const add = (added: TerminalEntry[]) => setEntries((current) => appendEntries(current, added));

  const run = async (command: string) => {
    setHistory((h) => addToHistory(h, command));
    setHistoryAt(-1);
    if (command === "clear" || command === "cls") {
      setEntries([]);
      return;
    }
    add([{ kind: "cmd", text: `> ${command}` }]);
    if (!inShell) {
      add([{ kind: "err", text: NEEDS_APP_NOTE }]);
      return;
    }
    const callId = randomId("term-");
    setRunning(callId);
    const started = performance.now();
    const change = parseFolderChange(command);
    try {
      const toRun = change ? folderChangeCommand(change, isWindows()) : command;
      const answer = (await backendCall("shell_execute", {
        command: toRun,
        cwd: cwd ?? undefined,
        timeout: COMMAND_TIMEOUT_MS,
        callId,
      })) as RunAnswer;
      if (change) {
        const next = answer.exitCode === 0 ? folderFromOutput(answer.stdout ?? "") : null;
        if (next) setCwd(next);
        else {
          const errors = outputEntries(answer.stderr ?? "", "err");
          add(errors.length ? errors : [{ kind: "err", text: "Could not change folder." }]);
        }
      } else {
        add([
          ...outputEntries(answer.stdout ?? "", "out"),
          ...outputEntries(answer.stderr ?? "", "err"),
          { kind: "info", text: endLine(answer, (performance.now() - started) / 1000) },
        ]);
      }
    } catch (error) {
      add([{ kind: "err", text: error instanceof Error ? error.message : String(error) }]);
    } finally {
      setRunning(null);
    }
  };

  const stop = () => {
    if (running) void backendCall("shell_execute_cancel", { callId: running }).catch(() => {});
  };

  const onKey = (event: KeyboardEvent<HTMLInputElement>) => {
    if (event.key === "Enter") {
      const command = input.trim();
      if (running || !command) return;
      setInput("");
      void run(command);
    } else if (event.ctrlKey && (event.key === "c" || event.key === "C")) {
      if (running) {
        event.preventDefault();
        stop();
      }
    } else if (event.ctrlKey && (event.key === "l" || event.key === "L")) {
      event.preventDefault();
      setEntries([]);
    } else if (event.key === "ArrowUp") {
      event.preventDefault();
      const at = Math.min(historyAt + 1, history.length - 1);
      if (at >= 0) {
        setHistoryAt(at);
        setInput(history[at]);
      }
    } else if (event.key === "ArrowDown") {
      event.preventDefault();
      const at = historyAt - 1;
      setHistoryAt(Math.max(at, -1));
      setInput(at >= 0 ? history[at] : "");
    } else if (event.key === "Escape") {
      onClose();
    }
  };

  return (
    <div className="flex min-h-0 flex-1 flex-col font-mono text-xs" data-kh-line-terminal>
      <div className="min-h-0 flex-1 overflow-y-auto px-2 py-1">
        {entries.map((entry, index) => (
          <div key={index} className={`whitespace-pre-wrap break-all ${KIND_CLASS[entry.kind]}`} data-kh-entry={entry.kind}>
            {entry.text}
          </div>
        ))}
        <div ref={endRef} />
      </div>
      <div className="flex items-center gap-2 border-t border-white/10 px-2 py-1">
        <span className="text-neutral-400" data-kh-prompt>{promptOf(cwd)}</span>
        <input
          ref={inputRef}
          className="min-w-0 flex-1 bg-transparent text-neutral-100 outline-none"
          value={input}
          // Read-only rather than disabled while a command runs, so it keeps
          // the focus and Ctrl+C reaches it.
          readOnly={!!running}
          aria-disabled={!!running}
          placeholder={running ? RUNNING_PLACEHOLDER : IDLE_PLACEHOLDER}
          onChange={(event) => setInput(event.target.value)}
          onKeyDown={onKey}
          spellCheck={false}
        />
        {running && (
          <button type="button" className="text-neutral-300 hover:text-neutral-100" onClick={stop}>
            Stop
          </button>
        )}
      </div>
    </div>
  );
}
