import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { useRunStore } from "../../runs/run_store";
import {
  hasQueuedRuns,
  isConversationQueued,
  laneHolderConversation,
  queuePosition,
  resetLaneForTests,
  runInLane,
  subscribeLane,
  type LaneContext,
} from "./index";

interface Gate {
  open: () => void;
  fail: (error: Error) => void;
  promise: Promise<void>;
}

function gate(): Gate {
  let open = () => {};
  let fail: (error: Error) => void = () => {};
  const promise = new Promise<void>((resolve, reject) => {
    open = resolve;
    fail = reject;
  });
  return { open, fail, promise };
}

// Lets pending promise callbacks run.
async function settle(): Promise<void> {
  for (let i = 0; i < 5; i++) await Promise.resolve();
}

function stop(conversationId: string): void {
  useRunStore.getState().abortConversation(conversationId);
}

let warnings: string[] = [];

beforeEach(() => {
  resetLaneForTests();
  useRunStore.setState({ generating: {}, aborters: {}, runs: {} });
  warnings = [];
  vi.spyOn(console, "error").mockImplementation((line: unknown) => {
    warnings.push(String(line));
  });
});

afterEach(() => {
  vi.restoreAllMocks();
});

describe("local lane queue", () => {
  it("queues a second local run, starts it when the first ends and tells listeners", async () => {
    const changes = vi.fn();
    const unsubscribe = subscribeLane(changes);
    const first = gate();
    const order: string[] = [];
    let contextOfA: LaneContext | undefined;
    const a = runInLane({ conversationId: "a", lane: "local" }, async (context) => {
      contextOfA = context;
      order.push("a");
      await first.promise;
    });
    const b = runInLane({ conversationId: "b", lane: "local" }, () => {
      order.push("b");
    });
    await settle();
    expect(order).toEqual(["a"]);
    expect(contextOfA?.conversationId).toBe("a");
    expect(useRunStore.getState().runs.a.runToken).toBe(contextOfA?.identity);
    expect(laneHolderConversation()).toBe("a");
    expect(queuePosition("b")).toBe(1);
    expect(queuePosition("a")).toBeUndefined();
    expect(isConversationQueued("b")).toBe(true);
    expect(hasQueuedRuns()).toBe(true);
    expect(useRunStore.getState().runs.b.lane).toBe("local");

    first.open();
    expect(await a).toBe("ran");
    expect(await b).toBe("ran");
    expect(order).toEqual(["a", "b"]);
    expect(laneHolderConversation()).toBeUndefined();
    expect(hasQueuedRuns()).toBe(false);
    expect(changes).toHaveBeenCalled();
    expect(useRunStore.getState().runs).toEqual({});
    expect(useRunStore.getState().aborters).toEqual({});
    unsubscribe();
  });

  it("answers cancelled-while-queued when a waiting run is stopped and never calls it", async () => {
    const first = gate();
    const a = runInLane({ conversationId: "a", lane: "local" }, () => first.promise);
    const bAbort = vi.fn();
    const bRun = vi.fn();
    const b = runInLane({ conversationId: "b", lane: "local", abort: bAbort }, bRun);
    const c = runInLane({ conversationId: "c", lane: "local" }, () => {});
    await settle();
    expect(queuePosition("c")).toBe(2);

    stop("b");
    expect(await b).toBe("cancelled-while-queued");
    expect(bRun).not.toHaveBeenCalled();
    expect(bAbort).not.toHaveBeenCalled();
    expect(queuePosition("c")).toBe(1);
    expect(useRunStore.getState().runs.b).toBeUndefined();

    first.open();
    expect(await a).toBe("ran");
    expect(await c).toBe("ran");
  });

  it("starts cloud runs and runs without a conversation at once", async () => {
    const first = gate();
    const a = runInLane({ conversationId: "a", lane: "local" }, () => first.promise);
    const contexts: Array<LaneContext | undefined> = [];
    expect(await runInLane({ conversationId: "b", lane: "cloud" }, (context) => void contexts.push(context))).toBe("ran");
    expect(await runInLane({ lane: "local" }, (context) => void contexts.push(context))).toBe("ran");
    expect(contexts).toEqual([undefined, undefined]);
    expect(laneHolderConversation()).toBe("a");
    first.open();
    await a;
  });

  it("releases the lane to the next run when a run throws", async () => {
    const first = gate();
    const a = runInLane({ conversationId: "a", lane: "local" }, () => first.promise);
    const bRun = vi.fn();
    const b = runInLane({ conversationId: "b", lane: "local" }, bRun);
    await settle();
    first.fail(new Error("model crashed"));
    await expect(a).rejects.toThrow("model crashed");
    expect(await b).toBe("ran");
    expect(bRun).toHaveBeenCalledOnce();
    expect(laneHolderConversation()).toBeUndefined();
    expect(useRunStore.getState().aborters).toEqual({});
  });

  it("stops a running run through its own abort", async () => {
    const first = gate();
    const abort = vi.fn(() => first.open());
    const a = runInLane({ conversationId: "a", lane: "local", abort }, () => first.promise);
    await settle();
    stop("a");
    expect(abort).toHaveBeenCalledOnce();
    expect(await a).toBe("ran");
  });
});

describe("nested runs", () => {
  it("runs a sub-task inside its parent's lane even while others wait", async () => {
    const first = gate();
    let parent: LaneContext | undefined;
    const nestedContexts: Array<LaneContext | undefined> = [];
    const a = runInLane({ conversationId: "a", lane: "local" }, async (context) => {
      parent = context;
      await first.promise;
    });
    const b = runInLane({ conversationId: "b", lane: "local" }, () => {});
    await settle();
    const outcome = await runInLane(
      { conversationId: "a", lane: "local", runsInHeldLane: parent },
      (context) => void nestedContexts.push(context),
    );
    expect(outcome).toBe("ran");
    expect(nestedContexts).toEqual([parent]);
    expect(queuePosition("b")).toBe(1);
    expect(warnings.join("")).not.toContain("runsInHeldLane");
    first.open();
    await Promise.all([a, b]);
  });

  it("books normally with a warning when the named parent does not hold the lane", async () => {
    const first = gate();
    const a = runInLane({ conversationId: "a", lane: "local" }, () => first.promise);
    const nestedRun = vi.fn();
    const nested = runInLane(
      { conversationId: "b", lane: "local", runsInHeldLane: { conversationId: "b", identity: "gone" } },
      nestedRun,
    );
    await settle();
    expect(warnings.join("")).toContain(
      "[run-slot] runsInHeldLane was set, but the named parent run does not hold the local lane. Booking normally instead.",
    );
    expect(queuePosition("b")).toBe(1);
    expect(nestedRun).not.toHaveBeenCalled();
    first.open();
    expect(await nested).toBe("ran");
    await a;
  });
});

describe("abort chain", () => {
  it("still calls an aborter registered before the run began", async () => {
    const earlier = vi.fn();
    useRunStore.getState().registerAborter("a", earlier);
    const first = gate();
    const own = vi.fn(() => first.open());
    const a = runInLane({ conversationId: "a", lane: "local", abort: own }, () => first.promise);
    await settle();
    stop("a");
    expect(earlier).toHaveBeenCalledOnce();
    expect(own).toHaveBeenCalledOnce();
    await a;
  });

  it("keeps the run's abort when another aborter is registered during the run and a nested run adds a link", async () => {
    const first = gate();
    const runAbort = vi.fn(() => first.open());
    const other = vi.fn();
    const nestedAbort = vi.fn();
    const nestedDone = gate();
    let parent: LaneContext | undefined;
    const a = runInLane({ conversationId: "a", lane: "local", abort: runAbort }, async (context) => {
      parent = context;
      await first.promise;
    });
    await settle();
    useRunStore.getState().registerAborter("a", other);
    const nested = runInLane(
      { conversationId: "a", lane: "local", abort: nestedAbort, runsInHeldLane: parent },
      () => nestedDone.promise,
    );
    await settle();

    stop("a");
    expect(runAbort).toHaveBeenCalledOnce();
    expect(other).toHaveBeenCalledOnce();
    expect(nestedAbort).toHaveBeenCalledOnce();
    nestedDone.open();
    await Promise.all([a, nested]);
  });

  it("replaces an aborter taken from the registry when the registry's aborter changes", async () => {
    const before = vi.fn();
    const later = vi.fn();
    useRunStore.getState().registerAborter("a", before);
    const first = gate();
    let parent: LaneContext | undefined;
    const a = runInLane({ conversationId: "a", lane: "local", abort: () => first.open() }, async (context) => {
      parent = context;
      await first.promise;
    });
    await settle();
    useRunStore.getState().registerAborter("a", later);
    const nestedDone = gate();
    const nested = runInLane({ conversationId: "a", lane: "local", abort: () => nestedDone.open(), runsInHeldLane: parent }, () => nestedDone.promise);
    await settle();
    stop("a");
    expect(before).not.toHaveBeenCalled();
    expect(later).toHaveBeenCalledOnce();
    await Promise.all([a, nested]);
  });

  it("calls the remaining links when one throws, and logs it", async () => {
    useRunStore.getState().registerAborter("a", () => {
      throw new Error("boom");
    });
    const first = gate();
    const own = vi.fn(() => first.open());
    const a = runInLane({ conversationId: "a", lane: "local", abort: own }, () => first.promise);
    await settle();
    stop("a");
    expect(own).toHaveBeenCalledOnce();
    expect(warnings.join("")).toContain(
      "[run-slot] a link in the abort chain for a threw while aborting. Calling the rest anyway.",
    );
    await a;
  });
});
