// Platform tests that read the browser's own platform strings, so tests can
// fake them. The shell's `isMacOS` answers for the running host.
export function looksLikeMac(nav: { platform?: string; userAgent?: string } | undefined = globalThis.navigator): boolean {
  if (!nav) return false;
  const text = `${nav.platform ?? ""} ${nav.userAgent ?? ""}`;
  return /Mac|iPhone|iPad|iPod|Macintosh/.test(text);
}
