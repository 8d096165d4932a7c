// Hugging Face file addresses as Ollama model names ("hf.co/<user>/<repo>"
// with the quantisation tag or the file name), and repositories Ollama
// cannot pull that way.
const HUB_HOSTS = new Set(["huggingface.co", "hf.co"]);
const SHORT_DOMAIN = "hf.co";
const FILE_KINDS = new Set(["resolve", "raw", "blob"]);
const SPLIT_SUFFIX = /-\d{4,5}-of-\d{4,5}$/i;
const TAGS = [
  /(?:^|[-_.])(Q\d_K_(?:XL|XS|M|S|L))$/i,
  /(?:^|[-_.])(Q\d_K)$/i,
  /(?:^|[-_.])(Q\d_[01])$/i,
  /(?:^|[-_.])(IQ\d_[A-Z0-9_]+)$/i,
  /(?:^|[-_.])(BF16|F16|F32)$/i,
];

export interface HfFileAddress {
  user: string;
  repo: string;
  revision: string;
  filePath: string;
}

// The parts of a hub address naming one repository file, or null.
export function parseHfFileAddress(address: string): HfFileAddress | null {
  let url: URL;
  try {
    url = new URL(String(address ?? "").trim());
  } catch {
    return null;
  }
  if (url.protocol !== "https:" || !HUB_HOSTS.has(url.hostname.toLowerCase())) return null;
  const parts = url.pathname.split("/").filter(Boolean).map((part) => decodeURIComponent(part));
  if (parts.length < 5 || !FILE_KINDS.has(parts[2])) return null;
  const [user, repo, , revision, ...file] = parts;
  if (!user || !repo || !revision || file.length === 0) return null;
  return { user, repo, revision, filePath: file.join("/") };
}

function quantTagOf(fileName: string): string | null {
  const stem = fileName.replace(/\.gguf$/i, "").replace(SPLIT_SUFFIX, "");
  for (const pattern of TAGS) {
    const match = pattern.exec(stem);
    if (match) return match[1].toUpperCase();
  }
  return null;
}

// The Ollama name that pulls the file of a hub address, or null when the
// address names no repository file.
export function hfAddressToOllamaName(address: string): string | null {
  const parsed = parseHfFileAddress(address);
  if (!parsed) return null;
  const name = `${SHORT_DOMAIN}/${parsed.user}/${parsed.repo}`;
  const fileName = parsed.filePath.split("/").pop() ?? "";
  const tag = quantTagOf(fileName);
  if (tag) return `${name}:${tag}`;
  const plainGguf = /\.gguf$/i.test(fileName) && !SPLIT_SUFFIX.test(fileName.replace(/\.gguf$/i, ""));
  if (plainGguf) return `${name}:${fileName}`;
  return name;
}

const NOT_PULLABLE = /shard|split|5245|not gguf|not compatible|repository is not/i;

// Whether an Ollama pull error says the repository cannot be pulled this way.
export function isNotPullableError(text: unknown): boolean {
  return NOT_PULLABLE.test(String(text ?? ""));
}

const notPullable = new Set<string>();

function repoOf(ollamaName: string): string {
  return ollamaName.split(":")[0].toLowerCase();
}

export function markNotPullable(ollamaName: string): void {
  if (ollamaName.toLowerCase().startsWith(SHORT_DOMAIN + "/")) notPullable.add(repoOf(ollamaName));
}

export function isNotPullable(ollamaName: string): boolean {
  return notPullable.has(repoOf(ollamaName));
}

export function resetNotPullableForTests(): void {
  notPullable.clear();
}
