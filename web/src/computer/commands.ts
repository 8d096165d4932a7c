// The one way the interface calls a computer-control command. Inside the
// desktop shell (window host or `velto --browser`) it goes through the bridge;
// a plain browser page answers the "unavailable" refusal without calling
// anything. Every answer comes back as {ok: true, …} or {ok: false, refusal}.
import { backendCall, isDesktopShell } from "../bridge/backend";
import type { CommandArgs, CommandName } from "../bridge/commands";

export interface AppInfo {
  key: string;
  name: string;
  exe?: string | null;
  bundleId?: string | null;
}

export interface ComputerRefusal {
  code: string;
  message: string;
  app?: AppInfo;
  sensitive?: boolean;
  permission?: string;
  corner?: string;
}

export type ComputerReply<T = Record<string, unknown>> = ({ ok: true } & T) | { ok: false; refusal: ComputerRefusal };

export type ComputerCommand = Extract<CommandName, `computer_${string}`>;

export const UNAVAILABLE_MESSAGE = "Computer control needs the installed Velto AI desktop app.";

export function refusalOf(code: string, message: string): { ok: false; refusal: ComputerRefusal } {
  return { ok: false, refusal: { code, message } };
}

function failureText(failure: unknown): string {
  if (typeof failure === "string") return failure;
  if (failure instanceof Error) return failure.message;
  const message = (failure as { message?: unknown } | null)?.message;
  return typeof message === "string" ? message : String(failure);
}

/** A backend answer in one shape: an object with `ok`, or a refusal. */
export function normalizeReply<T>(answer: unknown): ComputerReply<T> {
  if (answer && typeof answer === "object" && !Array.isArray(answer)) {
    const record = answer as Record<string, unknown>;
    if (record.ok === false) {
      const refusal = (record.refusal ?? {}) as Partial<ComputerRefusal>;
      return {
        ok: false,
        refusal: { ...refusal, code: String(refusal.code ?? "failed"), message: String(refusal.message ?? "The computer command failed.") } as ComputerRefusal,
      };
    }
    return { ...(record as T), ok: true } as ComputerReply<T>;
  }
  return { value: answer, ok: true } as unknown as ComputerReply<T>;
}

/** Calls one computer command; never throws. */
export async function computerCall<T = Record<string, unknown>, K extends ComputerCommand = ComputerCommand>(
  name: K,
  args?: CommandArgs<K>,
): Promise<ComputerReply<T>> {
  if (!isDesktopShell()) return refusalOf("unavailable", UNAVAILABLE_MESSAGE);
  try {
    const call = backendCall as unknown as (command: string, body?: unknown) => Promise<unknown>;
    return normalizeReply<T>(await call(name, args ?? {}));
  } catch (failure) {
    return refusalOf("failed", failureText(failure));
  }
}
