// Path normalisation for workspace bindings, the same on every platform: a
// path compares equal however its slashes, dots and drive letter are written.

export function normalisePath(path: string): string {
  const forward = path.replace(/\\/g, "/");
  let root = "";
  let rest = forward;
  const drive = /^([A-Za-z]:)(\/|$)/.exec(forward);
  if (forward.startsWith("//")) {
    root = "//";
    rest = forward.slice(2);
  } else if (drive) {
    root = `${drive[1]}/`;
    rest = forward.slice(drive[0].length);
  } else if (forward.startsWith("/")) {
    root = "/";
    rest = forward.slice(1);
  }
  const parts: string[] = [];
  for (const part of rest.split("/")) {
    if (part === "" || part === ".") continue;
    if (part === "..") {
      if (parts.length > 0 && parts[parts.length - 1] !== "..") parts.pop();
      else if (!root) parts.push(part);
      continue;
    }
    parts.push(part);
  }
  let out = root + parts.join("/");
  if (out.length > 1 && out.endsWith("/") && !/^[A-Za-z]:\/$/.test(out) && out !== "//") out = out.replace(/\/+$/, "");
  if (/^[A-Za-z]:/.test(out) || out.startsWith("//")) out = out.toLowerCase();
  return out;
}

export function isAbsolutePath(path: string): boolean {
  return /^[/\\]/.test(path) || /^[A-Za-z]:[/\\]/.test(path);
}

/** Extra folders without the ones equal to the primary folder or to an earlier extra. */
export function dedupeExtraPaths(primary: string, extras: readonly string[]): string[] {
  const seen = new Set([normalisePath(primary)]);
  const kept: string[] = [];
  for (const extra of extras) {
    const key = normalisePath(extra);
    if (seen.has(key)) continue;
    seen.add(key);
    kept.push(extra);
  }
  return kept;
}
