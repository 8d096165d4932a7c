// ComfyUI's progress WebSocket, one per page. Inside the desktop shell the
// backend's WebSocket bridge carries it ("comfy_ws_connect" and the
// "comfy-ws-message" / "comfy-ws-closed" events); in a plain browser the page
// opens ComfyUI's own socket. Every message gets a sequence number and joins a
// replay buffer, so a caller can take a `mark` before submitting a prompt and
// subscribe later without losing the progress that arrived in between.
import { backendCall } from "../bridge/backend";
import { comfyuiWsUrl } from "./address";
import { isDesktopShell, shellApi } from "../bridge/shell";
import { logger } from "../bridge/logger";

export interface ComfyMessage {
  type: string;
  data: unknown;
}
export type ComfyListener = (message: ComfyMessage, sequence: number) => void;

export const REPLAY_BUFFER_SIZE = 400;
export const RECONNECT_FIRST_DELAY_MS = 1_000;
export const RECONNECT_MAX_DELAY_MS = 30_000;
export const CONNECT_TIMEOUT_MS = 3_000;

function uuidV4(): string {
  if (typeof crypto !== "undefined" && typeof crypto.randomUUID === "function") return crypto.randomUUID();
  const bytes = new Uint8Array(16);
  crypto.getRandomValues(bytes);
  bytes[6] = (bytes[6] & 0x0f) | 0x40;
  bytes[8] = (bytes[8] & 0x3f) | 0x80;
  const hex = Array.from(bytes, (b) => b.toString(16).padStart(2, "0")).join("");
  return `${hex.slice(0, 8)}-${hex.slice(8, 12)}-${hex.slice(12, 16)}-${hex.slice(16, 20)}-${hex.slice(20)}`;
}

/** This page's ComfyUI client id: every prompt it submits carries it. */
export const COMFY_CLIENT_ID = "kh-" + uuidV4();

type SocketConstructor = new (url: string) => WebSocket;

export interface ComfyWebSocketOptions {
  clientId?: string;
  /** The socket class used outside the shell (default: the page's WebSocket). */
  webSocket?: SocketConstructor;
  /** ComfyUI's WebSocket address without the query (default: the bridge's). */
  url?: () => string;
}

function errorText(error: unknown): string {
  if (typeof error === "string") return error;
  if (error instanceof Error) return error.message;
  return String(error);
}

function asMessage(value: unknown): ComfyMessage | null {
  if (value && typeof value === "object" && typeof (value as ComfyMessage).type === "string" && "data" in value) {
    return value as ComfyMessage;
  }
  return null;
}

export class ComfyWebSocketClient {
  readonly clientId: string;
  private readonly socketClass?: SocketConstructor;
  private readonly url: () => string;
  private socket: WebSocket | null = null;
  private bridgeConnected = false;
  private bridgeListening: Promise<void> | null = null;
  private attempt: Promise<void> | null = null;
  private reconnectTimer: ReturnType<typeof setTimeout> | null = null;
  private reconnectDelay = RECONNECT_FIRST_DELAY_MS;
  private stopped = false;
  private sequence = 0;
  private buffer: { sequence: number; message: ComfyMessage }[] = [];
  private listeners = new Set<ComfyListener>();

  constructor(options: ComfyWebSocketOptions = {}) {
    this.clientId = options.clientId ?? COMFY_CLIENT_ID;
    this.socketClass = options.webSocket;
    this.url = options.url ?? comfyuiWsUrl;
  }

  get connected(): boolean {
    if (isDesktopShell()) return this.bridgeConnected;
    return this.socket !== null && this.socket.readyState === 1;
  }

  /** The delay the next reconnect timer will wait. */
  get nextReconnectDelayMs(): number {
    return this.reconnectDelay;
  }

  connect(timeoutMs = CONNECT_TIMEOUT_MS): Promise<void> {
    this.stopped = false;
    if (this.connected) return Promise.resolve();
    if (this.attempt) return this.attempt;
    const attempt = (isDesktopShell() ? this.connectThroughBridge() : this.connectDirectly(timeoutMs)).then(
      () => {
        this.reconnectDelay = RECONNECT_FIRST_DELAY_MS;
      },
      (error: unknown) => {
        this.scheduleReconnect();
        throw error;
      },
    );
    this.attempt = attempt.finally(() => {
      this.attempt = null;
    });
    return this.attempt;
  }

  /** The sequence number of the newest message seen so far. */
  mark(): number {
    return this.sequence;
  }

  /**
   * Subscribes a listener; with `since`, the buffered messages after that
   * sequence number are replayed to it first, in a microtask.
   */
  on(listener: ComfyListener, since?: number): () => void {
    this.listeners.add(listener);
    if (since !== undefined) {
      const missed = this.buffer.filter((entry) => entry.sequence > since);
      queueMicrotask(() => {
        for (const entry of missed) {
          if (!this.listeners.has(listener)) break;
          listener(entry.message, entry.sequence);
        }
      });
    }
    return () => {
      this.listeners.delete(listener);
    };
  }

  disconnect(): void {
    this.stopped = true;
    if (this.reconnectTimer !== null) clearTimeout(this.reconnectTimer);
    this.reconnectTimer = null;
    this.reconnectDelay = RECONNECT_FIRST_DELAY_MS;
    if (isDesktopShell()) {
      this.bridgeConnected = false;
      backendCall("comfy_ws_disconnect").catch(() => {});
    }
    const socket = this.socket;
    this.socket = null;
    if (socket) {
      socket.onclose = null;
      socket.onmessage = null;
      socket.onerror = null;
      try {
        socket.close();
      } catch {
        // already closed
      }
    }
  }

  private dispatch(message: ComfyMessage): void {
    const sequence = ++this.sequence;
    this.buffer.push({ sequence, message });
    if (this.buffer.length > REPLAY_BUFFER_SIZE) this.buffer.splice(0, this.buffer.length - REPLAY_BUFFER_SIZE);
    for (const listener of [...this.listeners]) {
      try {
        listener(message, sequence);
      } catch (error) {
        logger.warn("comfyui.ws_listener_failed", { error: errorText(error) });
      }
    }
  }

  private dispatchText(text: unknown): void {
    if (typeof text !== "string") return;
    try {
      const message = asMessage(JSON.parse(text));
      if (message) this.dispatch(message);
    } catch {
      // binary previews and malformed text are not progress messages
    }
  }

  private scheduleReconnect(): void {
    if (this.stopped || this.reconnectTimer !== null) return;
    this.reconnectTimer = setTimeout(() => {
      this.reconnectTimer = null;
      // A failure of this attempt schedules the next one with the doubled delay.
      this.reconnectDelay = Math.min(this.reconnectDelay * 2, RECONNECT_MAX_DELAY_MS);
      this.connect().catch(() => {});
    }, this.reconnectDelay);
  }

  private listenToBridge(): Promise<void> {
    if (this.bridgeListening) return this.bridgeListening;
    const shell = shellApi();
    if (!shell) return Promise.reject(new Error("The desktop shell is not available."));
    this.bridgeListening = Promise.all([
      shell.listen("comfy-ws-message", (event) => this.dispatchText(event.payload)),
      shell.listen("comfy-ws-closed", () => {
        this.bridgeConnected = false;
        this.scheduleReconnect();
      }),
    ]).then(() => undefined);
    this.bridgeListening.catch(() => {
      this.bridgeListening = null;
    });
    return this.bridgeListening;
  }

  private async connectThroughBridge(): Promise<void> {
    try {
      await this.listenToBridge();
      await backendCall("comfy_ws_connect", { clientId: this.clientId });
    } catch (error) {
      throw new Error("WebSocket connection error: " + errorText(error));
    }
    this.bridgeConnected = true;
    console.log("[ComfyWS] Connected (through the backend's WebSocket bridge)");
  }

  private connectDirectly(timeoutMs: number): Promise<void> {
    return new Promise<void>((resolve, reject) => {
      let socket: WebSocket;
      try {
        const SocketClass = this.socketClass ?? (globalThis.WebSocket as SocketConstructor | undefined);
        if (!SocketClass) throw new Error("no WebSocket support");
        socket = new SocketClass(`${this.url()}?clientId=${encodeURIComponent(this.clientId)}`);
      } catch {
        reject(new Error("WebSocket creation failed"));
        return;
      }
      let settled = false;
      const fail = (text: string) => {
        if (settled) return;
        settled = true;
        clearTimeout(timer);
        socket.onopen = socket.onerror = socket.onclose = socket.onmessage = null;
        try {
          socket.close();
        } catch {
          // never opened
        }
        reject(new Error(text));
      };
      const timer = setTimeout(() => fail("WebSocket connect timeout"), timeoutMs);
      socket.onerror = () => fail("WebSocket connection error");
      socket.onclose = () => fail("WebSocket connection error");
      socket.onmessage = (event) => this.dispatchText(event.data);
      socket.onopen = () => {
        if (settled) return;
        settled = true;
        clearTimeout(timer);
        this.socket = socket;
        socket.onerror = null;
        socket.onclose = () => {
          if (this.socket === socket) this.socket = null;
          this.scheduleReconnect();
        };
        console.log("[ComfyWS] Connected");
        resolve();
      };
    });
  }
}

/** The page's one ComfyUI WebSocket client. */
export const comfyWs = new ComfyWebSocketClient();
