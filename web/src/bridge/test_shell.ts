// A fake desktop shell for tests: installs the two globals with an invoke
// that answers from a table of handlers, and channels that the handlers feed.
import type { ShellChannel } from "./shell";

export type Handler = (args: Record<string, unknown>) => unknown | Promise<unknown>;

export interface FakeShell {
  calls: { cmd: string; args: Record<string, unknown> }[];
  handlers: Record<string, Handler>;
  emit(event: string, payload?: unknown): void;
  uninstall(): void;
}

export function installFakeShell(handlers: Record<string, Handler> = {}, label = "main"): FakeShell {
  const listeners = new Map<string, Set<(e: { event: string; payload: unknown }) => void>>();
  let nextChannel = 1;
  class Channel implements ShellChannel {
    id = nextChannel++;
    onmessage: ((message: unknown) => void) | null = null;
    toJSON() {
      return { __channel: this.id };
    }
  }
  const fake: FakeShell = {
    calls: [],
    handlers,
    emit(event, payload) {
      for (const listener of listeners.get(event) ?? []) listener({ event, payload });
    },
    uninstall() {
      const w = window as unknown as Record<string, unknown>;
      delete w.__VELTO_SHELL__;
      delete w.__VELTO_SHELL_INTERNALS__;
    },
  };
  const shell = {
    label,
    Channel,
    async invoke(cmd: string, args: Record<string, unknown> = {}) {
      fake.calls.push({ cmd, args });
      const handler = fake.handlers[cmd];
      if (!handler) throw `Command ${cmd} not found`;
      return handler(args);
    },
    async listen(event: string, handler: (e: { event: string; payload: unknown }) => void) {
      if (!listeners.has(event)) listeners.set(event, new Set());
      listeners.get(event)!.add(handler);
      return () => listeners.get(event)!.delete(handler);
    },
    async openUrl() {},
  };
  const w = window as unknown as Record<string, unknown>;
  w.__VELTO_SHELL__ = shell;
  w.__VELTO_SHELL_INTERNALS__ = { label, transport: "fake" };
  return fake;
}
