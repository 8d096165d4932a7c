import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { abortableWait } from "./abortable_wait";

describe("abortableWait", () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it("ends at its time, or early with an AbortError when the signal fires", async () => {
    let waited = false;
    void abortableWait(1_500).then(() => (waited = true));
    await vi.advanceTimersByTimeAsync(1_499);
    expect(waited).toBe(false);
    await vi.advanceTimersByTimeAsync(1);
    expect(waited).toBe(true);

    const abort = new AbortController();
    const cut = abortableWait(60_000, abort.signal);
    const outcome = expect(cut).rejects.toHaveProperty("name", "AbortError");
    abort.abort();
    await outcome;
    expect(vi.getTimerCount()).toBe(0);
    await expect(abortableWait(10, abort.signal)).rejects.toHaveProperty("name", "AbortError");
  });
});
