// The secret fields of persisted stores, by store key and path. The store
// backup blanks them before comparing and sending, so no key reaches
// "store_backup.json". Stores of later features add their rows here.
type PathStep = string | "*";

export const SECRET_FIELDS: Record<string, PathStep[][]> = {
  "chat-settings": [
    ["state", "settings", "braveApiKey"],
    ["state", "settings", "tavilyApiKey"],
  ],
  "kh-providers": [
    ["state", "providers", "*", "apiKey"],
    ["state", "providers", "*", "displaced", "apiKey"],
    ["state", "openaiEntries", "*", "apiKey"],
  ],
  "workflow-store": [["state", "civitaiApiKey"]],
  "kh-local-api": [["state", "token"]],
};

function blankPath(node: unknown, path: PathStep[]): boolean {
  if (!node || typeof node !== "object") return false;
  const [step, ...rest] = path;
  const container = node as Record<string, unknown>;
  const keys = step === "*" ? Object.keys(container) : [step];
  let changed = false;
  for (const key of keys) {
    if (!Object.prototype.hasOwnProperty.call(container, key)) continue;
    if (rest.length === 0) {
      if (container[key] !== "" && container[key] !== undefined && container[key] !== null) {
        container[key] = "";
        changed = true;
      }
    } else if (blankPath(container[key], rest)) changed = true;
  }
  return changed;
}

// The raw text with every listed secret replaced by "". Only listed stores are
// parsed; text that is not JSON goes out unchanged.
export function blankSecrets(key: string, text: string): string {
  const paths = SECRET_FIELDS[key];
  if (!paths) return text;
  let parsed: unknown;
  try {
    parsed = JSON.parse(text);
  } catch {
    return text;
  }
  let changed = false;
  for (const path of paths) if (blankPath(parsed, path)) changed = true;
  return changed ? JSON.stringify(parsed) : text;
}
