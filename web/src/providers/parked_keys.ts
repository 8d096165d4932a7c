// Keys of servers that left the openai slot, parked in the credential store
// under an id made from the server's name, so that handing the slot back
// brings the key back too. A credential store that is unavailable here is
// not an error; any other refusal is logged.
import { secretParkDelete, secretParkGet, secretParkSet } from "../bridge/backend";
import { logger } from "../bridge/logger";

const MAX_ID_LENGTH = 64;

/** "LM Studio" → "lm-studio"; nothing when no letter or digit is left. */
export function parkedKeyId(name: string): string | null {
  const id = String(name ?? "")
    .toLowerCase()
    .replace(/[^a-z0-9]+/g, "-")
    .replace(/^-+|-+$/g, "")
    .slice(0, MAX_ID_LENGTH)
    .replace(/-+$/, "");
  return id || null;
}

function errorText(error: unknown): string {
  return error instanceof Error ? error.message : String(error ?? "");
}

export function isKeychainUnavailable(error: unknown): boolean {
  return /keychain (unavailable|unsupported)/i.test(errorText(error));
}

function logRefusal(message: string, error: unknown): void {
  if (isKeychainUnavailable(error)) return;
  logger.warn(message, { error: errorText(error) });
}

/** Parks `key` for the server named `name`; answers whether it was parked. */
export async function parkKey(name: string, key: string): Promise<boolean> {
  const id = parkedKeyId(name);
  if (!id || !key) return false;
  try {
    await secretParkSet(id, key);
    return true;
  } catch (error) {
    logRefusal("parked-key: secret_park_set refused", error);
    return false;
  }
}

/** The key parked for `name`, read once: the parked entry is deleted. "" when none. */
export async function takeParkedKey(name: string): Promise<string> {
  const id = parkedKeyId(name);
  if (!id) return "";
  let value: unknown;
  try {
    value = await secretParkGet(id);
  } catch (error) {
    logRefusal("parked-key: secret_park_get refused", error);
    return "";
  }
  if (typeof value !== "string" || !value) return "";
  await secretParkDelete(id).catch(() => {});
  return value;
}

/** Forgets the key parked for `name`, if any. */
export async function dropParkedKey(name: string): Promise<void> {
  const id = parkedKeyId(name);
  if (id) await secretParkDelete(id).catch(() => {});
}
