// The browser host (`velto --browser`) serves every window's page to one
// browser tab at the address it prints. These read the page-side shell's
// transport and the state of its connection to the host.
export type BrowserConnection = "connecting" | "open" | "closed" | "refused";

interface ShellInternals {
  transport?: unknown;
  connection?: () => BrowserConnection;
}

function internals(): ShellInternals | null {
  if (typeof window === "undefined") return null;
  return (window as unknown as { __VELTO_SHELL_INTERNALS__?: ShellInternals }).__VELTO_SHELL_INTERNALS__ ?? null;
}

// True in a page of the browser host (not the window host, not a plain tab).
export function inBrowserHost(): boolean {
  return internals()?.transport === "ws";
}

// "refused" when the host turned the page's connection away: the address had
// no secret, or the secret of an earlier start.
export function browserConnection(): BrowserConnection {
  try {
    return internals()?.connection?.() ?? "open";
  } catch {
    return "open";
  }
}
