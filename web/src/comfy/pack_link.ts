// The check of a pasted node-pack repository link, with the same rules the
// backend applies before git sees it: https only, a plain link to a
// repository on GitHub, GitLab or Codeberg, rewritten into one canonical
// form. The folder-name check ("__pycache__" and the like) stays with the
// backend.

export const PACK_HOSTS = ["github.com", "gitlab.com", "codeberg.org"] as const;

export const LINK_HINT = `Paste the https link of the repository, for example https://${PACK_HOSTS[0]}/owner/repo.`;
export const NOT_PLAIN_LINK = "That link is not a plain repository link. ";
export const ONLY_HTTPS = "Only https links are accepted. ";
export const EXTRA_PARTS = "That link carries extra parts Velto AI does not accept. ";
export const HOSTS_REASON = `Velto AI installs node packs from ${PACK_HOSTS[0]}, ${PACK_HOSTS[1]} and ${PACK_HOSTS[2]} only. `;
export const NOT_A_REPOSITORY = "That is not a link to a repository. ";
export const POINTS_INSIDE = "That link points into a repository, not at it. ";

export type RepoLinkCheck = { ok: true; url: string; folder: string } | { ok: false; reason: string };

const MAX_LINK_LENGTH = 512;
// White space of any script, and the C0 and C1 control characters.
const SPACE_OR_CONTROL = /[\s\u0000-\u001f\u007f-\u009f]/u;
const SEGMENT = /^[A-Za-z0-9._-]{1,100}$/;

const refuse = (lead: string): RepoLinkCheck => ({ ok: false, reason: lead + LINK_HINT });

function segmentValid(segment: string): boolean {
  return SEGMENT.test(segment) && !segment.startsWith(".") && !segment.startsWith("-") && !segment.includes("..");
}

export function validateRepoLink(text: string): RepoLinkCheck {
  const link = String(text ?? "").trim();
  if (!link) return { ok: false, reason: LINK_HINT };
  if (link.length > MAX_LINK_LENGTH || SPACE_OR_CONTROL.test(link)) return refuse(NOT_PLAIN_LINK);
  if (!link.startsWith("https://")) return refuse(ONLY_HTTPS);
  let rest = link.slice("https://".length);
  if (/[?#@\\%]/.test(rest)) return refuse(EXTRA_PARTS);
  rest = rest.replace(/\/+$/, "");
  const slash = rest.indexOf("/");
  const host = (slash === -1 ? rest : rest.slice(0, slash)).toLowerCase().replace(/^www\./, "");
  if (!(PACK_HOSTS as readonly string[]).includes(host)) return refuse(HOSTS_REASON);
  const segments = slash === -1 ? [] : rest.slice(slash + 1).split("/");
  const last = segments.length - 1;
  if (last >= 0 && segments[last].endsWith(".git")) segments[last] = segments[last].slice(0, -4);
  const most = host === "gitlab.com" ? 4 : 2;
  if (segments.length < 2 || segments.length > most) return refuse(NOT_A_REPOSITORY);
  // Before the character rules, so a GitLab ".../-/tree" link gets the reason that says what it is.
  if (segments.some((segment) => segment === "-" || /^(tree|blob)$/i.test(segment))) return refuse(POINTS_INSIDE);
  if (!segments.every(segmentValid)) return refuse(NOT_A_REPOSITORY);
  return { ok: true, url: `https://${host}/${segments.join("/")}`, folder: segments[segments.length - 1] };
}
