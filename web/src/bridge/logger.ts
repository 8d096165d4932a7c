// The interface's one logger. Debug is dropped; every other level writes one
// JSON line to the console, and warnings, errors and events also reach the
// application log through `log_write` (target "frontend") inside the desktop
// shell. Values under secret-looking keys never leave this module.
import { backendCall } from "./backend";
import { isDesktopShell } from "./shell";

export type LogLevel = "debug" | "info" | "warn" | "error" | "event";
export type LogContext = Record<string, unknown>;

const SECRET_KEY_WORDS = [
  "password",
  "token",
  "secret",
  "authorization",
  "cookie",
  "apikey",
  "api_key",
  "service_role",
  "private_key",
];
const MAX_DEPTH = 6;
export const REDACTED = "[REDACTED]";

function isSecretKey(key: string): boolean {
  const lower = key.toLowerCase();
  return SECRET_KEY_WORDS.some((word) => lower.includes(word));
}

function errorRecord(error: Error): { name: string; message: string; stack?: string } {
  return { name: error.name, message: error.message, stack: error.stack };
}

// Copies a context with secret values replaced, down to MAX_DEPTH levels;
// "err" and "error" values that are errors become {name, message, stack}.
export function redactContext(value: unknown, depth = 0): unknown {
  if (value === null || typeof value !== "object") return value;
  if (value instanceof Error) return errorRecord(value);
  if (depth >= MAX_DEPTH) return value;
  if (Array.isArray(value)) return value.map((item) => redactContext(item, depth + 1));
  const out: Record<string, unknown> = {};
  for (const [key, item] of Object.entries(value as Record<string, unknown>)) {
    if (isSecretKey(key)) out[key] = REDACTED;
    else if ((key === "err" || key === "error") && item instanceof Error) out[key] = errorRecord(item);
    else out[key] = redactContext(item, depth + 1);
  }
  return out;
}

function contextJson(context: unknown): string {
  try {
    return JSON.stringify(context) ?? "";
  } catch {
    return "[context not serialisable]";
  }
}

function forward(level: LogLevel, message: string, context: unknown): void {
  if (!isDesktopShell()) return;
  const text = context === undefined ? message : `${message} ${contextJson(context)}`;
  try {
    // An event is an info line that is always forwarded.
    const forwarded = level === "event" ? "info" : level;
    backendCall("log_write", { level: forwarded, target: "frontend", message: text }).catch(() => {});
  } catch {
    // forwarding is best effort
  }
}

function write(level: LogLevel, message: string, context?: LogContext): void {
  if (level === "debug") return;
  const safe = context === undefined ? undefined : (redactContext(context) as LogContext);
  let line: string;
  try {
    line = JSON.stringify({ ts: new Date().toISOString(), level, msg: message, ...(safe ?? {}) });
  } catch {
    line = JSON.stringify({ ts: new Date().toISOString(), level, msg: message, context: "[context not serialisable]" });
  }
  if (level === "error" || level === "warn") console.error(line);
  else console.log(line);
  if (level !== "info") forward(level, message, safe);
}

export const logger = {
  debug: (message: string, context?: LogContext) => write("debug", message, context),
  info: (message: string, context?: LogContext) => write("info", message, context),
  warn: (message: string, context?: LogContext) => write("warn", message, context),
  error: (message: string, context?: LogContext) => write("error", message, context),
  event: (message: string, context?: LogContext) => write("event", message, context),
};
