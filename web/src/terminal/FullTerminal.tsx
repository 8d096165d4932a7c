// The full terminal: the terminal emulator on a pseudo-terminal session of the
// backend. Listeners come first, then the session opens at the emulator's size;
// output is written as bytes, input and size changes go back to the session.
import { useEffect, useRef } from "react";
import "@xterm/xterm/css/xterm.css";
import { backendCall } from "../bridge/backend";
import { shellApi } from "../bridge/shell";
import { base64Bytes, fallbackNote, isTerminalToggle, payloadOf, PROCESS_ENDED, ptySessionId, TERMINAL_OPTIONS } from "./full_terminal_logic";

// How long "[process ended]" stays readable before the panel closes.
export const EXIT_CLOSE_DELAY_MS = 800;

export function FullTerminal({
  folder,
  onFallback,
  onExit,
}: {
  folder: string | null;
  onFallback: (note: string) => void;
  onExit: () => void;
}) {
  const hostRef = useRef<HTMLDivElement>(null);
  const callbacks = useRef({ onFallback, onExit });
  callbacks.current = { onFallback, onExit };

  useEffect(() => {
    const shell = shellApi();
    const host = hostRef.current;
    if (!shell || !host) return;
    const id = ptySessionId();
    let disposed = false;
    let open = false; // input and size changes go to the session
    let opened = false; // the backend holds the session until pty_close, even after its exit
    const cleanups: (() => void)[] = [];

    const start = async () => {
      const [{ Terminal }, { FitAddon }] = await Promise.all([import("@xterm/xterm"), import("@xterm/addon-fit")]);
      if (disposed) return;
      const term = new Terminal(TERMINAL_OPTIONS);
      const fit = new FitAddon();
      term.loadAddon(fit);
      // The panel's toggle key is the page's, not the shell's.
      term.attachCustomKeyEventHandler((event) => !isTerminalToggle(event));
      term.open(host);
      cleanups.push(() => term.dispose());
      (host as HTMLDivElement & { __term?: unknown }).__term = term; // read by the browser tests
      try {
        fit.fit();
      } catch {
        // not laid out yet: the observer below fits it
      }

      const listeners = await Promise.all([
        shell.listen("pty-data", (event) => {
          const payload = payloadOf(id, event.payload);
          if (payload && typeof payload.data === "string") term.write(base64Bytes(payload.data));
        }),
        shell.listen("pty-exit", (event) => {
          if (!payloadOf(id, event.payload)) return;
          open = false;
          term.write(PROCESS_ENDED);
          setTimeout(() => callbacks.current.onExit(), EXIT_CLOSE_DELAY_MS);
        }),
      ]);
      cleanups.push(...listeners);
      if (disposed) {
        for (const stop of listeners) stop();
        return;
      }

      try {
        await backendCall("pty_open", { id, cwd: folder, cols: term.cols, rows: term.rows, shell: null });
      } catch (error) {
        if (!disposed) callbacks.current.onFallback(fallbackNote(error));
        return;
      }
      if (disposed) {
        void backendCall("pty_close", { id }).catch(() => {});
        return;
      }
      open = true;
      opened = true;
      const send = (data: string) => {
        if (open) void backendCall("pty_write", { id, data }).catch(() => {});
      };
      const input = term.onData(send);
      const binary = term.onBinary(send);
      const resize = term.onResize(({ cols, rows }) => {
        if (open) void backendCall("pty_resize", { id, cols, rows }).catch(() => {});
      });
      cleanups.push(() => input.dispose(), () => binary.dispose(), () => resize.dispose());
      const observer = new ResizeObserver(() => {
        try {
          fit.fit();
        } catch {
          // hidden for the moment
        }
      });
      observer.observe(host);
      cleanups.push(() => observer.disconnect());
      term.focus();
    };
    // The emulator itself may fail to load or open: the line terminal then.
    start().catch((error) => {
      if (!disposed) callbacks.current.onFallback(fallbackNote(error));
    });

    return () => {
      disposed = true;
      if (opened) void backendCall("pty_close", { id }).catch(() => {});
      open = false;
      // Listeners first, the emulator last.
      for (const cleanup of cleanups.reverse()) cleanup();
    };
  }, [folder]);

  return <div ref={hostRef} className="min-h-0 flex-1 overflow-hidden px-1 py-1" data-kh-full-terminal />;
}
