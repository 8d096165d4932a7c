// Access to the desktop shell's injected globals. Everything else in the
// interface reaches the shell through this module and backend.ts.
export interface ShellChannel {
  id: number;
  onmessage: ((message: unknown) => void) | null;
}

// How a spawned process ended: exactly one of the two is a number.
export interface ShellProcessClose {
  code: number | null;
  signal: number | null;
}

// A process this page started through the shell. Output is text, in order;
// what arrives before the first subscriber of its kind is kept for it.
export interface ShellProcess {
  readonly pid: number;
  write(data: string): Promise<void>;
  // SIGKILL to this process only (not its children).
  kill(): Promise<void>;
  onStdout(handler: (data: string) => void): () => void;
  onStderr(handler: (data: string) => void): () => void;
  onClose(handler: (close: ShellProcessClose) => void): () => void;
}

export interface ShellSpawnOptions {
  args?: string[];
  env?: Record<string, string>;
  cwd?: string;
}

// What the update feed offers: a newer version with its notes and date.
export interface ShellUpdateOffer {
  version: string;
  notes: string;
  date: string;
  // The feed's release page.
  page: string;
}

// The main window's updater. Download progress arrives as "update-migration"
// events {phase, downloaded, total}; after install the program ends.
export interface ShellUpdater {
  check(): Promise<ShellUpdateOffer | null>;
  download(): Promise<{ version: string; bytes: number; staged: string }>;
  install(): Promise<unknown>;
}

export interface VeltoShell {
  invoke(cmd: string, args?: Record<string, unknown>): Promise<unknown>;
  Channel: new () => ShellChannel;
  listen(event: string, handler: (e: { event: string; payload: unknown }) => void): Promise<() => void>;
  emit(event: string, payload?: unknown): Promise<unknown>;
  emitTo(target: string, event: string, payload?: unknown): Promise<unknown>;
  label: string;
  isVisible(): Promise<boolean>;
  isMaximized(): Promise<boolean>;
  isMinimized(): Promise<boolean>;
  isFocused(): Promise<boolean>;
  minimize(): Promise<void>;
  maximize(): Promise<void>;
  unmaximize(): Promise<void>;
  toggleMaximize(): Promise<void>;
  close(): Promise<void>;
  startDragging(): Promise<void>;
  openUrl(url: string): Promise<void>;
  // Only "npx", "npx.cmd" and "uvx" may be started, from the main window.
  spawn(program: string, options?: ShellSpawnOptions): Promise<ShellProcess>;
  updater: ShellUpdater;
  app: { name: string; version: string; identifier: string };
}

const SHELL_GLOBALS = ["__VELTO_SHELL__", "__VELTO_SHELL_INTERNALS__"] as const;

export function isDesktopShell(): boolean {
  if (typeof window === "undefined") return false;
  const w = window as unknown as Record<string, unknown>;
  return SHELL_GLOBALS.some(
    (name) => Object.prototype.hasOwnProperty.call(w, name) && w[name] != null,
  );
}

export function shellApi(): VeltoShell | null {
  if (typeof window === "undefined") return null;
  const shell = (window as unknown as { __VELTO_SHELL__?: VeltoShell }).__VELTO_SHELL__;
  return shell ?? null;
}

// The current window's label, or nothing outside the shell.
export function currentWindowLabel(): string | null {
  if (typeof window === "undefined") return null;
  const internals = (window as unknown as { __VELTO_SHELL_INTERNALS__?: { label?: unknown } })
    .__VELTO_SHELL_INTERNALS__;
  const label = internals?.label ?? shellApi()?.label;
  return typeof label === "string" && label ? label : null;
}

export function isMacOS(): boolean {
  return false;
}
export function isWindows(): boolean {
  return false;
}
export function isLinux(): boolean {
  if (typeof navigator === "undefined") return false;
  return /linux/i.test(navigator.platform || "") || /linux/i.test(navigator.userAgent || "");
}
