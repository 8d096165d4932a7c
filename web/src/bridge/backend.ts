// The backend bridge: the one module through which the interface reaches the
// backend (invoke inside the desktop shell, the /local-api/ routes outside)
// and the model servers on this machine or network (the backend's proxy or a
// direct fetch, each the fall-back of the other). The servers' addresses live
// with their backends (backends/ollama/address.ts, comfy/address.ts).
import { routeHeaders } from "./browser_secret";
import type { CommandAnswer, CommandArgs, CommandCallRest, CommandName } from "./commands";
import { hostnameOf, isDirectFetchAllowed, isLoopbackHost } from "./hosts";
import { isRefusedConnection } from "./local_transport";
import { ROUTES } from "./routes";
import { isDesktopShell, shellApi, type ShellChannel } from "./shell";
import { firstReplyTimeoutMs } from "./timing";

export { hostnameOf, isDirectFetchAllowed, isLoopbackHost, isPrivateOrLanHost } from "./hosts";
export { isDesktopShell, isLinux, isMacOS, isWindows } from "./shell";

type Invoke = <K extends CommandName>(cmd: K, args: CommandArgs<K>) => Promise<unknown>;

let invokeFn: Invoke | null = null;
let settingsSource: () => { chatFirstReplyTimeoutSeconds?: unknown } = () => ({});

// The settings store registers itself here so the bridge can read the
// first-reply limit without importing the store.
export function setFirstReplySettingsSource(source: () => { chatFirstReplyTimeoutSeconds?: unknown }): void {
  settingsSource = source;
}

async function getInvoke(): Promise<Invoke> {
  if (invokeFn) return invokeFn;
  const shell = shellApi();
  if (!shell) throw new Error("The desktop shell is not available.");
  invokeFn = (cmd, args) => shell.invoke(cmd, args as Record<string, unknown>);
  return invokeFn;
}

const resetHooks = new Set<() => void>();

// Modules that keep state of their own beside the bridge (the server
// addresses) register here, so one reset puts all of it back.
export function onBridgeReset(hook: () => void): void {
  resetHooks.add(hook);
}

// For tests: forget the cached invoke function and the registered state.
export function resetBridgeForTests(): void {
  invokeFn = null;
  registeredHosts.clear();
  proxyWarnTimes.clear();
  for (const hook of resetHooks) hook();
}

export interface BackendCallOptions {
  method?: string;
  body?: BodyInit;
  headers?: Record<string, string>;
}

// Calls a backend command by its name in the command map; the map types the
// argument object and the answer.
export async function backendCall<K extends CommandName>(
  name: K,
  ...[args, options = {}]: CommandCallRest<K, BackendCallOptions>
): Promise<CommandAnswer<K>> {
  if (isDesktopShell()) {
    const invoke = await getInvoke();
    return (await invoke(name, args ?? ({} as CommandArgs<K>))) as CommandAnswer<K>;
  }
  const route = ROUTES[name];
  if (!route) throw new Error(`Unknown backend command: ${name}`);
  const method = options.method ?? route.method ?? "GET";
  const headers = routeHeaders();
  let body: BodyInit | undefined;
  if (options.body !== undefined) {
    body = options.body;
    Object.assign(headers, options.headers ?? {});
  } else if (method !== "GET") {
    headers["Content-Type"] = "application/json";
    body = JSON.stringify(args ?? {});
  }
  let path = route.path;
  if (method === "GET" && args && Object.keys(args).length > 0) {
    const query = new URLSearchParams();
    for (const [key, value] of Object.entries(args)) query.append(key, String(value));
    path += "?" + query.toString();
  }
  const response = await fetch(path, { method, headers, body });
  if (!response.ok) {
    let message = `HTTP ${response.status}`;
    try {
      const parsed = await response.json();
      if (parsed && typeof parsed.error === "string") message = parsed.error;
    } catch {
      // not JSON: keep the status text
    }
    throw message;
  }
  return (await response.json()) as CommandAnswer<K>;
}

// ---- proxy error texts -------------------------------------------------------

export function parseProxyHttpError(text: string): { status: number; body: string } | null {
  const match = /(?:^|:\s*)HTTP (\d{3}):\s?([\s\S]*)$/.exec(String(text ?? ""));
  if (!match) return null;
  const status = Number(match[1]);
  if (status < 100 || status > 599) return null;
  return { status, body: match[2] };
}

function abortError(): Error {
  const error = new Error("Aborted");
  error.name = "AbortError";
  return error;
}

function randomId(prefix: string): string {
  try {
    if (typeof crypto !== "undefined" && typeof crypto.randomUUID === "function") return crypto.randomUUID();
  } catch {
    // not a secure context
  }
  return `${prefix}_${Date.now()}_${Math.random().toString(36).slice(2)}`;
}

function errorText(error: unknown): string {
  if (typeof error === "string") return error;
  if (error instanceof Error) return error.message;
  return String(error);
}

function jsonResponse(status: number, value: unknown): Response {
  return new Response(JSON.stringify(value), { status, headers: { "Content-Type": "application/json" } });
}

// Responses the bridge made up because nothing listened at the address.
const notAnswered = new WeakSet<Response>();

function notAnsweredResponse(status: number, failure: string): Response {
  const response = jsonResponse(status, { error: failure });
  notAnswered.add(response);
  return response;
}

/** True when the server never answered: the response stands for a refused connection. */
export function isNotAnswering(response: Response): boolean {
  return notAnswered.has(response);
}

const proxyWarnTimes = new Map<string, number>();

function warnProxyFailed(url: string, failure: string): void {
  const host = hostnameOf(url);
  const now = Date.now();
  const last = proxyWarnTimes.get(host);
  if (last !== undefined && now - last < 60_000) return;
  proxyWarnTimes.set(host, now);
  console.warn("[localFetch] Proxy failed, trying direct fetch (repeats within the next minute are not logged)", failure);
}

export interface LocalFetchOptions {
  method?: string;
  headers?: Record<string, string>;
  body?: string | null;
  signal?: AbortSignal;
  timeoutMs?: number;
}

function timedSignal(signal: AbortSignal | undefined, timeoutMs: number | undefined): { signal?: AbortSignal; done(): void } {
  if (!(typeof timeoutMs === "number" && timeoutMs > 0)) return { signal, done() {} };
  const controller = new AbortController();
  const timer = setTimeout(() => controller.abort(), timeoutMs);
  const onAbort = () => controller.abort();
  signal?.addEventListener("abort", onAbort);
  if (signal?.aborted) controller.abort();
  return {
    signal: controller.signal,
    done() {
      clearTimeout(timer);
      signal?.removeEventListener("abort", onAbort);
    },
  };
}

export async function localFetch(url: string, options: LocalFetchOptions = {}): Promise<Response> {
  const method = options.method ?? "GET";
  if (!isDesktopShell()) {
    const timed = timedSignal(options.signal, options.timeoutMs);
    try {
      return await fetch(url, { method, headers: options.headers, body: options.body ?? undefined, signal: timed.signal });
    } finally {
      timed.done();
    }
  }
  const signal = options.signal;
  if (signal?.aborted) throw abortError();
  const callId = randomId("c");
  const invoke = await getInvoke();
  const onAbort = () => {
    invoke("cancel_proxy_call", { callId }).catch(() => {});
  };
  signal?.addEventListener("abort", onAbort);
  let proxyFailure: string;
  try {
    const text = await invoke("proxy_localhost", {
      url,
      method,
      body: options.body ? options.body : null,
      timeoutMs: options.timeoutMs ?? null,
      headers: options.headers ?? null,
      callId,
    });
    return new Response(String(text), { status: 200, headers: { "Content-Type": "application/json" } });
  } catch (error) {
    if (signal?.aborted) throw abortError();
    proxyFailure = errorText(error);
    const proxied = parseProxyHttpError(proxyFailure);
    if (proxied) return new Response(proxied.body, { status: proxied.status });
  } finally {
    signal?.removeEventListener("abort", onAbort);
  }
  // The backend shares the machine with the web view: a loopback server that
  // refused the backend's connection refuses the web view's too. Trying
  // anyway only adds a failed request to the console.
  if (isLoopbackHost(hostnameOf(url)) && isRefusedConnection(proxyFailure)) return notAnsweredResponse(500, proxyFailure);
  warnProxyFailed(url, proxyFailure);
  const headers: Record<string, string> = {};
  if (options.body) headers["Content-Type"] = "application/json";
  Object.assign(headers, options.headers ?? {});
  const timed = timedSignal(signal, options.timeoutMs);
  try {
    return await fetch(url, { method, headers, body: options.body ?? undefined, signal: timed.signal });
  } catch (error) {
    if (signal?.aborted) throw abortError();
    return jsonResponse(500, { error: proxyFailure || errorText(error) });
  } finally {
    timed.done();
  }
}

// ---- streaming ---------------------------------------------------------------

export interface LocalFetchStreamOptions {
  method?: string;
  headers?: Record<string, string>;
  body?: string | null;
  signal?: AbortSignal;
}

// How long a stream stays open after the command answered without an end message.
export const STREAM_CLOSE_GRACE_MS = 15_000;

async function directAttempt(url: string, method: string, options: LocalFetchStreamOptions): Promise<Response | null> {
  let headers: Record<string, string> | undefined;
  if (options.body || options.headers) {
    headers = {};
    if (options.body) headers["Content-Type"] = "application/json";
    Object.assign(headers, options.headers ?? {});
  }
  try {
    const response = await fetch(url, { method, headers, body: options.body ?? undefined, signal: options.signal });
    if (response.body || response.ok || response.status >= 400) return response;
    return null;
  } catch (error) {
    if (options.signal?.aborted || (error instanceof Error && error.name === "AbortError")) throw error;
    console.warn("[localFetchStream] Direct fetch failed", error);
    return null;
  }
}

// Bytes from the shell arrive as a Uint8Array (any view or an ArrayBuffer is
// taken too, from any realm).
function toBytes(message: unknown): Uint8Array {
  if (message instanceof Uint8Array) return message;
  if (ArrayBuffer.isView(message)) return new Uint8Array(message.buffer, message.byteOffset, message.byteLength);
  if (message instanceof ArrayBuffer) return new Uint8Array(message);
  if (typeof message === "string") return new TextEncoder().encode(message);
  return new Uint8Array(0);
}

function isEndMessage(message: unknown): boolean {
  if (message == null) return true;
  if (ArrayBuffer.isView(message) || message instanceof ArrayBuffer) return message.byteLength === 0;
  if (typeof message === "string") return message.length === 0;
  return false;
}

async function bufferedProxy(invoke: Invoke, url: string, method: string, options: LocalFetchStreamOptions): Promise<Response> {
  try {
    const bytes = await invoke("proxy_localhost_stream", {
      url,
      method,
      body: options.body ? options.body : null,
      headers: options.headers ?? null,
    });
    return new Response(toBytes(bytes) as BodyInit, { status: 200, headers: { "Content-Type": "application/x-ndjson" } });
  } catch (error) {
    const text = errorText(error);
    const proxied = parseProxyHttpError(text);
    if (proxied) return new Response(proxied.body, { status: proxied.status });
    return jsonResponse(503, { error: text });
  }
}

async function channelProxy(url: string, method: string, options: LocalFetchStreamOptions): Promise<Response | null> {
  const shell = shellApi();
  let invoke: Invoke | null = null;
  try {
    invoke = await getInvoke();
  } catch {
    invoke = null;
  }
  if (!invoke || !shell || typeof shell.Channel !== "function") {
    console.warn("[localFetchStream] invoke/Channel unavailable");
    return null;
  }
  const streamId = randomId("s");
  const signal = options.signal;
  if (signal?.aborted) throw abortError();
  const onAbort = () => {
    invoke!("cancel_proxy_stream", { streamId }).catch(() => {});
  };

  let channel: ShellChannel;
  let controller!: ReadableStreamDefaultController<Uint8Array>;
  let stream: ReadableStream<Uint8Array>;
  let closed = false;
  try {
    channel = new shell.Channel();
    stream = new ReadableStream<Uint8Array>({
      start(c) {
        controller = c;
      },
      // The reader gave up (a stopped reply): the stream is closed from here
      // on, chunks still on their way are dropped and the proxy stream ends.
      cancel() {
        closed = true;
        onAbort();
      },
    });
  } catch {
    console.warn("[localFetchStream] Channel stream unavailable, buffering via proxy");
    return bufferedProxy(invoke, url, method, options);
  }

  let answered = false;
  let resolveAnswer!: (response: Response) => void;
  const answer = new Promise<Response>((resolve) => {
    resolveAnswer = resolve;
  });
  const answerWith = (response: Response) => {
    if (answered) return;
    answered = true;
    resolveAnswer(response);
  };
  // Built once: a second Response over the same stream would throw once the
  // first one's reader holds it.
  const streamResponse = () => new Response(stream, { status: 200, headers: { "Content-Type": "application/x-ndjson" } });
  const answerWithStream = () => {
    if (!answered) answerWith(streamResponse());
  };
  const close = () => {
    if (closed) return;
    closed = true;
    try {
      controller.close();
    } catch {
      // already closed
    }
  };

  channel.onmessage = (message: unknown) => {
    if (closed) return;
    if (isEndMessage(message)) {
      answerWithStream();
      close();
      return;
    }
    controller.enqueue(toBytes(message));
    answerWithStream();
  };

  signal?.addEventListener("abort", onAbort);
  invoke("proxy_localhost_stream_chunked", {
    url,
    method,
    body: options.body ? options.body : null,
    headers: options.headers ?? null,
    onChunk: channel,
    streamId,
    firstChunkTimeoutMs: firstReplyTimeoutMs(settingsSource()),
  }).then(
    () => {
      answerWithStream();
      setTimeout(() => {
        close();
        signal?.removeEventListener("abort", onAbort);
      }, STREAM_CLOSE_GRACE_MS);
    },
    (error) => {
      const text = errorText(error);
      const proxied = parseProxyHttpError(text);
      if (proxied) answerWith(new Response(proxied.body, { status: proxied.status }));
      else if (/sent nothing for \d+ s/.test(text)) answerWith(jsonResponse(504, { error: text, code: "first_reply_timeout" }));
      else if (isRefusedConnection(text)) answerWith(notAnsweredResponse(503, text));
      else answerWith(jsonResponse(503, { error: text }));
      const wasClosed = closed;
      closed = true;
      signal?.removeEventListener("abort", onAbort);
      if (!wasClosed) {
        try {
          controller.error(new Error(text));
        } catch {
          // already errored
        }
      }
    },
  );
  return answer;
}

export async function localFetchStream(url: string, options: LocalFetchStreamOptions = {}): Promise<Response> {
  const method = options.method ?? "GET";
  const inShell = isDesktopShell();
  const proxyFirst = inShell && isLoopbackHost(hostnameOf(url));
  if (!proxyFirst) {
    const direct = await directAttempt(url, method, options);
    if (direct) return direct;
    if (!inShell) {
      return jsonResponse(500, { error: `error sending request for url (${url}): failed to fetch, no proxy in this build` });
    }
  }
  const proxied = await channelProxy(url, method, options);
  if (proxied) return proxied;
  if (proxyFirst) {
    const direct = await directAttempt(url, method, options);
    if (direct) return direct;
  }
  return jsonResponse(503, { error: `error sending request for url (${url}): proxy and direct fetch both failed` });
}

// ---- proxy host registration --------------------------------------------------

const registeredHosts = new Set<string>();

export async function ensureProxyAllowsHost(url: string): Promise<void> {
  if (!isDesktopShell()) return;
  const host = hostnameOf(url);
  if (!host || isLoopbackHost(host) || registeredHosts.has(host)) return;
  try {
    const invoke = await getInvoke();
    await invoke("register_openai_host", { host });
    registeredHosts.add(host);
  } catch (error) {
    console.warn("[ensureProxyAllowsHost] proxy host registration failed", host, error);
  }
}

// ---- outside pages and bytes -------------------------------------------------

export async function fetchExternal(url: string, token?: string | null): Promise<string> {
  if (isDesktopShell()) {
    return (await backendCall("fetch_external", { url, authToken: token ?? null })) as string;
  }
  const response = await fetch("/local-api/proxy-download?url=" + encodeURIComponent(url), {
    headers: routeHeaders(),
  });
  if (!response.ok) throw new Error(`HTTP ${response.status}`);
  return response.text();
}

/**
 * The bytes at an outside web address, read by the backend's guarded fetch
 * (local, private and metadata hosts are refused; 256 MB at most).
 */
export async function fetchExternalBytes(url: string): Promise<Uint8Array> {
  if (!isDesktopShell()) throw new Error("Reading a web address needs the desktop app.");
  return toBytes(await backendCall("fetch_external_bytes", { url }));
}

export async function fetchLocalhostBytes(url: string): Promise<Uint8Array> {
  if (isDesktopShell()) {
    return toBytes(await backendCall("proxy_localhost_stream", { url, method: "GET", body: null }));
  }
  const response = await fetch(url);
  if (!response.ok) throw new Error(`HTTP ${response.status}`);
  return new Uint8Array(await response.arrayBuffer());
}

export function isSafeExternalUrl(url: string): boolean {
  try {
    const protocol = new URL(url).protocol;
    return protocol === "http:" || protocol === "https:" || protocol === "mailto:";
  } catch {
    return false;
  }
}

export async function openExternal(url: string): Promise<void> {
  if (!isSafeExternalUrl(url)) {
    console.warn("[openExternal] blocked non-web URL:", url);
    return;
  }
  const shell = shellApi();
  if (shell) {
    try {
      await shell.openUrl(url);
      return;
    } catch {
      // fall through to a browser window
    }
  }
  window.open(url, "_blank", "noopener,noreferrer");
}

// ---- wrappers ------------------------------------------------------------------

function keychainOnly<T>(call: () => Promise<T>): Promise<T> {
  if (!isDesktopShell()) return Promise.reject(new Error("keychain unavailable (web build)"));
  return call();
}
function oauthOnly<T>(call: () => Promise<T>): Promise<T> {
  if (!isDesktopShell()) return Promise.reject(new Error("OAuth loopback unavailable (web build)"));
  return call();
}

export const secretSet = (account: string, value: string) => keychainOnly(() => backendCall("secret_set", { account, value }));
export const secretGet = (account: string) => keychainOnly(() => backendCall("secret_get", { account }));
export const secretDelete = (account: string) => keychainOnly(() => backendCall("secret_delete", { account }));
export const secretParkSet = (backendId: string, value: string) =>
  keychainOnly(() => backendCall("secret_park_set", { backendId, value }));
export const secretParkGet = (backendId: string) => keychainOnly(() => backendCall("secret_park_get", { backendId }));
export const secretParkDelete = (backendId: string) => keychainOnly(() => backendCall("secret_park_delete", { backendId }));
export const oauthStart = () => oauthOnly(() => backendCall("oauth_start"));
export const oauthWait = (port: number, timeoutSecs: number) => oauthOnly(() => backendCall("oauth_wait", { port, timeoutSecs }));

export const GIT_DOWNLOAD_URL = "https://git-scm.com/downloads";

export async function checkGitInstalled(): Promise<unknown> {
  if (!isDesktopShell()) return { installed: true, native: true, download_url: GIT_DOWNLOAD_URL };
  return backendCall("check_git_installed");
}
export async function androidStudioAvailable(): Promise<boolean> {
  if (!isDesktopShell()) return false;
  return Boolean(await backendCall("android_studio_available"));
}
export async function openInAndroidStudio(path: string): Promise<unknown> {
  return backendCall("open_in_android_studio", { path });
}
