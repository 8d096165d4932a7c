// A CivitAI key is one line of letters and digits; a folder typed into its
// field (drive paths, UNC paths, "~/" paths and any other path, all of which
// hold a slash or backslash) is refused.
export const CIVITAI_KEY_IS_PATH_TEXT =
  "That looks like a folder, not a key. The model folder is set further up, under Model Storage. A CivitAI key is a single line of letters and digits from your CivitAI account page.";

export function looksLikePath(text: string): boolean {
  return /[\\/]/.test(text.trim());
}
