import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installFakeShell, type FakeShell } from "../bridge/test_shell";
import { resetBridgeForTests } from "../bridge/backend";
import { useAgentTaskStore } from "./agent_task_store";
import {
  clearConversationStopped,
  isConversationStopped,
  markConversationStopped,
  settleAgentLoop,
  useAgentLoopStore,
  useConnectionNoticeStore,
  useRunStore,
} from "./run_store";
import { installRunStopHandlers, resetRunStopForTests, stopAllWork } from "./stop_work";

let shell: FakeShell | null = null;
let visible = false;

function reset() {
  useRunStore.setState({ generating: {}, aborters: {}, runs: {} });
  useAgentLoopStore.setState({ loops: {} });
  useAgentTaskStore.setState({ byConv: {} });
  useConnectionNoticeStore.setState({ notice: null });
  for (const id of ["a", "b", "c"]) clearConversationStopped(id);
}

beforeEach(() => {
  reset();
  resetRunStopForTests();
});
afterEach(() => {
  resetRunStopForTests();
  shell?.uninstall();
  shell = null;
  resetBridgeForTests();
  vi.useRealTimers();
});

const loop = (conversationId: string) => ({ conversationId, pass: 1, cap: 3, task: "t", intervalMs: 1000, nextAt: 0 });

describe("run store", () => {
  it("empty ids change nothing", () => {
    const before = useRunStore.getState();
    const s = useRunStore.getState();
    s.setGenerating("", true);
    s.registerAborter("", () => {});
    s.bookRun("", "local", "t");
    s.abortConversation("");
    s.endRun("", "t");
    markConversationStopped("");
    expect(useRunStore.getState()).toBe(before);
    expect(isConversationStopped("")).toBe(false);
  });

  it("abortConversation without an aborter still clears the mark and booking; a throwing aborter too", () => {
    const s = useRunStore.getState();
    s.setGenerating("a", true);
    s.bookRun("a", "local", "t1");
    s.abortConversation("a");
    expect(useRunStore.getState().generating).toEqual({});
    expect(useRunStore.getState().runs).toEqual({});
    s.registerAborter("b", () => {
      throw new Error("boom");
    });
    s.setGenerating("b", true);
    expect(() => useRunStore.getState().abortConversation("b")).not.toThrow();
    expect(useRunStore.getState().aborters).toEqual({});
  });

  it("bookings: same lane keeps bookedAt, stale tokens leave the booking", () => {
    vi.useFakeTimers();
    vi.setSystemTime(1000);
    const s = useRunStore.getState();
    s.bookRun("a", "local", "t1");
    vi.setSystemTime(5000);
    s.bookRun("a", "local", "t2");
    expect(useRunStore.getState().runs.a).toMatchObject({ runToken: "t2", bookedAt: 1000 });
    s.bookRun("a", "cloud", "t3");
    expect(useRunStore.getState().runs.a).toMatchObject({ lane: "cloud", bookedAt: 5000 });
    s.endRun("a", "t2");
    expect(useRunStore.getState().runs.a?.runToken).toBe("t3");
    s.endRun("a", "t3");
    expect(useRunStore.getState().runs.a).toBeUndefined();
  });

  it("settleAgentLoop clears the loop unless kept, either way it settles", async () => {
    useAgentLoopStore.getState().start(loop("a"));
    await expect(settleAgentLoop("a", Promise.reject(new Error("x")))).rejects.toThrow("x");
    expect(useAgentLoopStore.getState().loops.a).toBeUndefined();
    useAgentLoopStore.getState().start(loop("a"));
    await settleAgentLoop("a", Promise.resolve(1), () => true);
    expect(useAgentLoopStore.getState().loops.a).toBeDefined();
  });
});

describe("stopAllWork", () => {
  it("gathers ids from all four sources and stops each", () => {
    const aborted: string[] = [];
    const taskAbort = vi.fn();
    useAgentTaskStore.setState({ byConv: { a: [{ id: "t", status: "running", abort: taskAbort }] } });
    useRunStore.getState().setGenerating("b", true);
    useRunStore.getState().registerAborter("b", () => aborted.push("b"));
    useAgentLoopStore.getState().start(loop("c"));
    useRunStore.getState().bookRun("d", "cloud", "t");
    stopAllWork();
    expect(taskAbort).toHaveBeenCalledOnce();
    expect(aborted).toEqual(["b"]);
    for (const id of ["a", "b", "c", "d"]) expect(isConversationStopped(id)).toBe(true);
    expect(useAgentLoopStore.getState().loops).toEqual({});
    expect(useRunStore.getState().runs).toEqual({});
    clearConversationStopped("d");
  });

  it("with nothing running changes nothing", () => {
    const run = useRunStore.getState();
    const notice = useConnectionNoticeStore.getState();
    expect(() => stopAllWork()).not.toThrow();
    expect(useRunStore.getState()).toBe(run);
    expect(useConnectionNoticeStore.getState()).toBe(notice);
  });
});

describe("run-stop handlers", () => {
  function setUp() {
    vi.useFakeTimers();
    visible = false;
    shell = installFakeShell({});
    (window as unknown as { __VELTO_SHELL__: { isVisible: () => Promise<boolean> } }).__VELTO_SHELL__.isVisible = () =>
      visible ? Promise.resolve(true) : Promise.reject(new Error("no window"));
    installRunStopHandlers();
    useRunStore.getState().setGenerating("a", true);
  }

  const table: { name: string; steps: (["hide"] | ["show"] | ["wait", number])[]; stoppedAt: number | null }[] = [
    { name: "hidden 30 s stops", steps: [["hide"], ["wait", 29_999], ["wait", 1]], stoppedAt: 2 },
    { name: "shown within 30 s stops nothing", steps: [["hide"], ["wait", 10_000], ["show"], ["wait", 40_000]], stoppedAt: null },
    {
      name: "hide, show, hide: the stop comes 30 s after the second hide",
      steps: [["hide"], ["wait", 10_000], ["show"], ["wait", 5_000], ["hide"], ["wait", 20_000], ["wait", 10_000]],
      stoppedAt: 6,
    },
    { name: "a burst of hides gives one watch", steps: [["hide"], ["wait", 20_000], ["hide"], ["wait", 20_000], ["wait", 10_000]], stoppedAt: 4 },
  ];

  it.each(table)("$name", async ({ steps, stoppedAt }) => {
    setUp();
    let stoppedStep: number | null = null;
    for (const [index, step] of steps.entries()) {
      if (step[0] === "hide") {
        visible = false;
        shell!.emit("app:hidden");
      } else if (step[0] === "show") visible = true;
      else await vi.advanceTimersByTimeAsync(step[1]);
      if (stoppedStep === null && isConversationStopped("a")) stoppedStep = index;
    }
    expect(stoppedStep).toBe(stoppedAt);
    if (stoppedAt !== null) {
      expect(useConnectionNoticeStore.getState().notice?.kind).toBe("hidden-stopped");
      expect(useRunStore.getState().generating).toEqual({});
    } else expect(useConnectionNoticeStore.getState().notice).toBeNull();
    clearConversationStopped("a");
  });

  it("offline and online: online dismisses only the offline notice; a second install returns the same remover", () => {
    const remove = installRunStopHandlers();
    expect(installRunStopHandlers()).toBe(remove);
    window.dispatchEvent(new Event("offline"));
    expect(useConnectionNoticeStore.getState().notice).toEqual({ kind: "offline" });
    window.dispatchEvent(new Event("online"));
    expect(useConnectionNoticeStore.getState().notice).toBeNull();
    useConnectionNoticeStore.getState().setNotice({ kind: "hidden-stopped", at: 1 });
    window.dispatchEvent(new Event("online"));
    expect(useConnectionNoticeStore.getState().notice?.kind).toBe("hidden-stopped");
  });

  it("page hide stops all work", () => {
    installRunStopHandlers();
    useRunStore.getState().setGenerating("b", true);
    window.dispatchEvent(new Event("pagehide"));
    expect(isConversationStopped("b")).toBe(true);
    clearConversationStopped("b");
  });
});
