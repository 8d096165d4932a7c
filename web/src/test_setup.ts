import "fake-indexeddb/auto";
import { vi } from "vitest";

// Tests wait on conditions, so the ceiling only decides how long a failing
// wait takes. Vitest's 1 s default is shorter than a stand-in server needs to
// answer on a machine busy with builds; give every wait the same 10 s unless
// the test names its own.
const waitForWithDefault = vi.waitFor;
const WAIT_FOR_TIMEOUT_MS = 10_000;
vi.waitFor = ((callback: Parameters<typeof vi.waitFor>[0], options?: Parameters<typeof vi.waitFor>[1]) =>
  waitForWithDefault(
    callback,
    typeof options === "number" ? options : { timeout: WAIT_FOR_TIMEOUT_MS, ...options },
  )) as typeof vi.waitFor;
