// Context-window sizes and the "not answering" sentences for local servers.
export function windowForClass(windowClass: string, modelMax?: number | null, override?: number | null): number {
  if (typeof override === "number" && override > 0) return override;
  const max = typeof modelMax === "number" && modelMax > 0 ? modelMax : 0;
  if (windowClass === "chat") return max > 0 ? Math.min(max, 16384) : 16384;
  const wanted = max > 0 ? max : 16384;
  return Math.max(8192, Math.min(32768, wanted));
}

// The host and port of a base URL: scheme dropped, everything from the first "/" cut.
export function addressOf(baseUrl: string): string {
  const rest = baseUrl.replace(/^https?:\/\//, "");
  const slash = rest.indexOf("/");
  return slash === -1 ? rest : rest.slice(0, slash);
}

const UNREACHABLE = /error sending request|connection refused|failed to fetch|ECONNREFUSED|tcp connect|proxy_localhost/i;

function escapeRegExp(text: string): string {
  return text.replace(/[.*+?^${}()|[\]\\]/g, "\\$&");
}

export function isUnreachableError(error: unknown, baseUrl: string): boolean {
  const text = error instanceof Error ? error.message : String(error ?? "");
  if (!UNREACHABLE.test(text)) return false;
  const address = addressOf(baseUrl || "");
  if (!address) return false;
  const colon = address.indexOf(":");
  const host = colon === -1 ? address : address.slice(0, colon);
  if (!text.includes(host)) return false;
  if (colon === -1) return true;
  const port = address.slice(colon + 1);
  const ports = [...text.matchAll(new RegExp(escapeRegExp(host) + ":(\\d+)", "g"))].map((m) => m[1]);
  return ports.length === 0 || ports.includes(port);
}

// The wordings of a connection nobody accepted: curl's (the backend's proxy),
// the operating system's and the browser's.
const REFUSED = /couldn't connect to server|connection refused|ECONNREFUSED|actively refused/i;

/** True when a failure text says that nothing listened at the address. */
export function isRefusedConnection(error: unknown): boolean {
  return REFUSED.test(error instanceof Error ? error.message : String(error ?? ""));
}

export function notAnsweringText(name: string, baseUrl: string): string {
  return `${name} is not answering on ${addressOf(baseUrl)}. It is either not running, still starting up, or listening on a different address. Start it and send again, or pick a different backend in Settings, AI Backends.`;
}

export function unreachableText(name: string, baseUrl: string): string {
  return `${name} is not answering on ${addressOf(baseUrl)}. The request never reached it, so the address may be wrong or the connection may be down. Check the base URL in Settings, AI Backends, and check your network, then send again.`;
}
