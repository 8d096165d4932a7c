// Reducing a model id to its family name, and matching a family against it.
//   "qwen3-coder:30b-a3b-q4_K_M"               → "qwen3-coder"
//   "org/Llama-3.2-3B-Instruct-GGUF:Q4_K_M"    → "llama3.2-3b"
//   "openai:lab-box::gemma-3-12b-it"           → "gemma3-12b"

const PROVIDER_PREFIX = /^[a-z0-9_-]+(?::[^:]*)?::/;
const MARKS_ANYWHERE = /-(?:abliterated|uncensored|heretic|instruct|chat|base)/g;
const MARKS_AT_WORD_END = /-(?:it|gguf|imatrix|max|i1|ud)(?![a-z0-9])/g;
const QUANT_SUFFIX = /[-.](?:(?:q|iq|fp)\d[a-z0-9_]*|bf\d+|nvfp\d+|mxfp\d+)$/;
const FAMILY_VERSION = /(^|[^a-z0-9])(gemma|qwen|llama|glm|phi)-(\d)/g;

export function normalizeModelFamilyName(modelId: string): string {
  let name = modelId.trim().toLowerCase().replace(PROVIDER_PREFIX, "");
  const slash = name.lastIndexOf("/");
  if (slash >= 0) name = name.slice(slash + 1);
  name = name.replace(MARKS_ANYWHERE, "").replace(MARKS_AT_WORD_END, "");
  name = name.replace(QUANT_SUFFIX, "");
  const colon = name.indexOf(":");
  if (colon >= 0) name = name.slice(0, colon);
  return name.replace(FAMILY_VERSION, "$1$2$3");
}

function escapeRegExp(text: string): string {
  return text.replace(/[.*+?^${}()|[\]\\]/g, "\\$&");
}

const matchers = new Map<string, RegExp>();

/** The family occurs in the reduced name as a whole word: no letter or digit on either side. */
export function familyMatches(reducedName: string, family: string): boolean {
  let matcher = matchers.get(family);
  if (!matcher) {
    matcher = new RegExp(`(?:^|[^a-z0-9])${escapeRegExp(family)}(?![a-z0-9])`);
    matchers.set(family, matcher);
  }
  return matcher.test(reducedName);
}

export function matchesAnyFamily(reducedName: string, families: readonly string[]): boolean {
  return families.some((family) => familyMatches(reducedName, family));
}
