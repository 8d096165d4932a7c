// The engine swap lock: one per page, kept on the global object so every copy
// of this code shares it. A pick of an engine model holds it while the engine
// switches (at most 60 s), and a second pick meanwhile is turned away.
export const ENGINE_SWAP_LOCK_MS = 60_000;
export const STILL_SWITCHING_TEXT = "The Velto Engine is still switching, one moment.";

interface SwapLock {
  heldUntil: number;
}

const GLOBAL_KEY = "__veltoEngineSwapLock";

function lock(): SwapLock {
  const holder = globalThis as unknown as Record<string, SwapLock | undefined>;
  let current = holder[GLOBAL_KEY];
  if (!current) {
    current = { heldUntil: 0 };
    holder[GLOBAL_KEY] = current;
  }
  return current;
}

export function isSwapLockHeld(now = Date.now()): boolean {
  return lock().heldUntil > now;
}

// Takes the lock; false when someone holds it.
export function takeSwapLock(now = Date.now()): boolean {
  if (isSwapLockHeld(now)) return false;
  lock().heldUntil = now + ENGINE_SWAP_LOCK_MS;
  return true;
}

export function releaseSwapLock(): void {
  lock().heldUntil = 0;
}
