// Plain chat cannot read the user's files. When a message asks for that, the
// chat says how to let the agent do it, and the message is still sent.

export const LOCAL_FILES_HINT =
  'Plain chat cannot open files on this computer. Turn on Agent above the message box, choose "Pick a folder…" and select the folder that holds them, then ask again. Agent needs a model that can use tools.';

const URL_PATTERN = /\b(?:https?|ftp|file):\/\/\S+/gi;
const VERB = /\b(?:read|open|scan|list|look at|go through|lies|lese|oeffne|öffne|durchsuche)\b/i;
// A drive letter path, a home path or an absolute Unix path into the usual folders.
const LOCAL_PATH = /(?:\b[a-z]:[\\/]|~[\\/]|(?:^|\s)\/(?:home|users|mnt|media|tmp|var|etc|opt)\b|%userprofile%|\$home\b)/i;
const PHRASES = [
  /\bmy (?:own )?(?:files|folders|documents|desktop|downloads)\b/i,
  /\bfiles? on (?:my|this) (?:computer|pc|laptop|machine|disk|drive)\b/i,
  /\bmeine[nr]? (?:dateien|ordner|dokumente)\b/i,
  /\bdateien auf meinem (?:computer|rechner|pc|laptop)\b/i,
];

export function asksToReadLocalFiles(text: string): boolean {
  const withoutUrls = text.replace(URL_PATTERN, " ");
  if (PHRASES.some((phrase) => phrase.test(withoutUrls))) return true;
  return VERB.test(withoutUrls) && LOCAL_PATH.test(withoutUrls);
}
