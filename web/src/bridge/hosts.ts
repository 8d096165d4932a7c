// Host classification: loopback, private network and the public hosts the web
// view may fetch directly. The direct-fetch set comes from web/hosts.json.
export const MAKER = __VELTO_HOSTS__.maker;
export const SITE_BASE_URL = MAKER.site;
export const HOSTED_DB_URL = MAKER.hostedDb;
export const CLOUD_WORKER_URL = MAKER.cloudWorker;

const DIRECT_HOSTS = new Set(__VELTO_HOSTS__.directFetchHosts.map((h) => h.toLowerCase()));
const DIRECT_SUFFIXES = __VELTO_HOSTS__.directFetchSuffixes.map((s) => s.toLowerCase());

export function normalizeHost(host: string): string {
  let h = (host || "").toLowerCase();
  if (h.startsWith("[")) h = h.slice(1);
  if (h.endsWith("]")) h = h.slice(0, -1);
  return h;
}

export function hostnameOf(url: string): string {
  try {
    return normalizeHost(new URL(url).hostname);
  } catch {
    return "";
  }
}

export function isLoopbackHost(host: string): boolean {
  const h = normalizeHost(host);
  return h === "localhost" || h === "127.0.0.1" || h === "::1" || h === "0.0.0.0" || h.endsWith(".localhost");
}

const LOCAL_SERVER_NAMES = new Set(["localhost", "127.0.0.1", "::1", "0.0.0.0"]);

/** Whether a configured server host names this machine (exact names only). */
export function isLocalServerName(host: string): boolean {
  return LOCAL_SERVER_NAMES.has(host);
}

const LAN_SUFFIXES = [".local", ".lan", ".internal", ".intra", ".home", ".home.arpa"];

export function isPrivateOrLanHost(host: string): boolean {
  const h = normalizeHost(host);
  if (!h) return false;
  if (isLoopbackHost(h) || LAN_SUFFIXES.some((s) => h.endsWith(s))) return true;
  const v4 = /^(\d{1,3})\.(\d{1,3})\.(\d{1,3})\.(\d{1,3})$/.exec(h);
  if (v4) {
    const [a, b] = [Number(v4[1]), Number(v4[2])];
    if (v4.slice(1).some((g) => Number(g) > 255)) return false;
    if (a === 169 && b === 254) return false;
    if (a === 10 || a === 127) return true;
    if (a === 172 && b >= 16 && b <= 31) return true;
    if (a === 192 && b === 168) return true;
    if (a === 100 && b >= 64 && b <= 127) return true;
    return false;
  }
  if (h.includes(":")) {
    return /^(fc|fd|fe8|fe9|fea|feb)/.test(h);
  }
  return !h.includes(".");
}

export function isDirectFetchAllowed(host: string): boolean {
  const h = normalizeHost(host);
  if (!h) return false;
  return DIRECT_HOSTS.has(h) || DIRECT_SUFFIXES.some((s) => h.endsWith(s));
}
