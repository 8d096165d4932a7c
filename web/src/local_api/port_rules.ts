// Which ports the local API may listen on: whole numbers from 1024 to 65535,
// none that another server of this machine's AI stack already uses.
export const DEFAULT_LOCAL_API_PORT = 8129;

const RESERVED_PORTS: ReadonlyMap<number, string> = new Map([
  [1234, "LM Studio"],
  [5173, "a common web development server"],
  [5273, "the development server of this interface"],
  [8127, "the Velto Engine (llama-server)"],
  [8188, "ComfyUI"],
  [11434, "Ollama"],
  [11435, "the Remote Access server for your phone"],
]);

export const TOKEN_MISSING_TEXT = "The API will not start without a token. Generate one first.";

/** Why the port cannot be used, or null when it can. */
export function portProblem(port: number): string | null {
  if (!Number.isInteger(port)) return "The port has to be a whole number.";
  if (port < 1024) return "Ports below 1024 need administrator rights.";
  if (port > 65535) return "The highest possible port is 65535.";
  const owner = RESERVED_PORTS.get(port);
  if (owner) return `Port ${port} belongs to ${owner}.`;
  return null;
}

/** The start check: the token first, then the port. */
export function startProblem(token: string, port: number): string | null {
  if (!token.trim()) return TOKEN_MISSING_TEXT;
  return portProblem(port);
}
