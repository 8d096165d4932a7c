// Bodies written as base64: "base64:" or a data address ending ";base64,"
// before the letters, white space anywhere.
import { FileBuildError } from "./errors";

const PREFIX = /^\s*(?:base64:|data:[^,]*;base64,)/i;

export function hasBase64Prefix(text: string): boolean {
  return PREFIX.test(text);
}

/**
 * The bytes of a base64 body. The prefix is optional here; `urlSafe` accepts
 * "-" and "_" for "+" and "/". Anything that is not base64 fails with "b64".
 */
export function decodeBase64Body(text: string, urlSafe = false): Uint8Array {
  let letters = text.replace(PREFIX, "").replace(/\s+/g, "");
  if (urlSafe) letters = letters.replace(/-/g, "+").replace(/_/g, "/");
  if (!letters || !/^[A-Za-z0-9+/]*={0,2}$/.test(letters) || letters.length % 4 === 1) {
    throw new FileBuildError("b64");
  }
  let binary: string;
  try {
    binary = atob(letters);
  } catch {
    throw new FileBuildError("b64");
  }
  const bytes = new Uint8Array(binary.length);
  for (let index = 0; index < binary.length; index++) bytes[index] = binary.charCodeAt(index);
  return bytes;
}

/** A builder's JSON body, or "spec" when it does not parse. */
export function jsonSpec(text: string): Record<string, unknown> {
  let value: unknown;
  try {
    value = JSON.parse(text);
  } catch {
    throw new FileBuildError("spec");
  }
  if (!value || typeof value !== "object" || Array.isArray(value)) throw new FileBuildError("spec");
  return value as Record<string, unknown>;
}
