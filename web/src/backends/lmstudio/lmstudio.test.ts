import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { resetBridgeForTests } from "../../bridge/backend";
import { installFakeShell, type FakeShell } from "../../bridge/test_shell";
import {
  cleanLmStudioReason,
  endedLoadState,
  lmStudioGoneCount,
  LmStudioSwitchError,
  LmStudioTimeoutError,
  loadFailureText,
  loadLmStudioModel,
  listLoadedLmStudioModels,
  listLoadedLmStudioModelsStrict,
  resetEndedLoads,
  unconfirmedDropText,
  unloadFailureText,
  unloadLmStudioModelAndConfirm,
} from ".";

/** A scripted LM Studio behind the backend commands. */
class FakeLmStudio {
  state: Record<string, "loaded" | "loading" | "not-loaded"> = {};
  /** What an unload does to the model's state (default: drops it). */
  afterUnload: "not-loaded" | "loaded" | "loading" | "fail" = "not-loaded";
  loadAnswer: "hang" | "ok" | string = "hang";
  contextDelayMs = 0;
  activeContextCalls = 0;
  maxContextCalls = 0;
  private pendingLoads = new Map<string, (error: unknown) => void>();
  shell: FakeShell;

  constructor() {
    this.shell = installFakeShell({
      lmstudio_list_loaded: () => ({ readable: true, loaded: Object.keys(this.state).filter((m) => this.state[m] === "loaded") }),
      lmstudio_model_context: async ({ model }) => {
        this.activeContextCalls += 1;
        this.maxContextCalls = Math.max(this.maxContextCalls, this.activeContextCalls);
        if (this.contextDelayMs) await new Promise((resolve) => setTimeout(resolve, this.contextDelayMs));
        this.activeContextCalls -= 1;
        return { loaded: null, max: 8192, state: this.state[String(model)] ?? "not-loaded" };
      },
      lmstudio_load_model: ({ model, callId }) => {
        if (this.loadAnswer === "ok") {
          this.state[String(model)] = "loaded";
          return null;
        }
        if (this.loadAnswer !== "hang") throw this.loadAnswer;
        this.state[String(model)] = "loading";
        return new Promise((_resolve, reject) => this.pendingLoads.set(String(callId), reject));
      },
      lmstudio_cancel_load: ({ callId }) => {
        this.pendingLoads.get(String(callId))?.("load cancelled");
        return null;
      },
      lmstudio_unload_model: ({ model }) => {
        if (this.afterUnload === "fail") throw "lms unload failed: \u001b[31mmodel is busy\u001b[0m";
        this.state[String(model)] = this.afterUnload;
        return null;
      },
    });
  }

  commands(name: string) {
    return this.shell.calls.filter((call) => call.cmd === name);
  }
}

let lms: FakeLmStudio;
beforeEach(() => {
  vi.useFakeTimers();
  vi.spyOn(console, "warn").mockImplementation(() => {});
  lms = new FakeLmStudio();
});
afterEach(() => {
  lms.shell.uninstall();
  resetEndedLoads();
  resetBridgeForTests();
  vi.useRealTimers();
  vi.restoreAllMocks();
});

async function abortedLoad(model: string, contextLength?: number) {
  const cancelsBefore = lms.commands("lmstudio_cancel_load").length;
  const controller = new AbortController();
  const load = loadLmStudioModel(model, { contextLength, signal: controller.signal }).catch((e: unknown) => e);
  await vi.advanceTimersByTimeAsync(100);
  controller.abort();
  await vi.advanceTimersByTimeAsync(10);
  const error = (await load) as Error;
  expect(error.name).toBe("AbortError");
  expect(lms.commands("lmstudio_cancel_load")).toHaveLength(cancelsBefore + 1);
  expect(lms.commands("lmstudio_cancel_load").at(-1)!.args.callId).toBe(lms.commands("lmstudio_load_model").at(-1)!.args.callId);
}

describe("ended LM Studio loads", () => {
  it("watches an aborted load and unloads the model once LM Studio reports it loaded", async () => {
    await abortedLoad("qwen", 8192);
    expect(endedLoadState().watching).toEqual(["qwen"]);
    lms.state.qwen = "loaded"; // LM Studio finished the load after all
    await vi.advanceTimersByTimeAsync(1_600);
    expect(lms.commands("lmstudio_unload_model").map((c) => c.args.model)).toEqual(["qwen"]);
    expect(endedLoadState().watching).toEqual([]);
    expect(lmStudioGoneCount("qwen")).toBe(1);
    expect(unconfirmedDropText()).toBeNull();
  });

  it("counts a model gone after two quiet looks and 4,500 ms, and unloads a still-loading one once", async () => {
    await abortedLoad("quiet", 4096);
    lms.state.quiet = "not-loaded";
    await vi.advanceTimersByTimeAsync(3_100); // two looks, but only ~3 s since the end
    expect(endedLoadState().watching).toEqual(["quiet"]);
    await vi.advanceTimersByTimeAsync(1_500);
    expect(endedLoadState().watching).toEqual([]);
    expect(lms.commands("lmstudio_unload_model")).toHaveLength(0);

    await abortedLoad("slow", 4096); // stays "loading"; unloading it keeps it loading
    lms.afterUnload = "loading";
    lms.state.slow = "loading";
    await vi.advanceTimersByTimeAsync(10_000);
    expect(lms.commands("lmstudio_unload_model").filter((c) => c.args.model === "slow")).toHaveLength(1);
  });

  it("gives up after 600 s and names the model in the unconfirmed text", async () => {
    await abortedLoad("stuck", 4096);
    lms.state.stuck = "loaded";
    lms.afterUnload = "fail";
    await vi.advanceTimersByTimeAsync(605_000);
    expect(endedLoadState()).toEqual({ watching: [], unconfirmed: ["stuck"] });
    expect(unconfirmedDropText()).toBe(
      "LM Studio did not confirm that it dropped stuck. If it shows as loaded there, unload it in LM Studio.",
    );
    expect(console.warn).toHaveBeenCalledWith('[lmstudio] the unload of "stuck" after its load was ended did not go through');
  });

  it("never runs two watcher passes at once", async () => {
    await abortedLoad("a", 4096);
    await abortedLoad("b", 4096);
    lms.state = { a: "loading", b: "loading" };
    lms.afterUnload = "loaded";
    lms.contextDelayMs = 5_000;
    await vi.advanceTimersByTimeAsync(60_000);
    expect(lms.commands("lmstudio_model_context").length).toBeGreaterThan(4);
    expect(lms.maxContextCalls).toBe(1);
  });

  it("takes an ended load back when the same window is asked and it finished loading", async () => {
    await abortedLoad("again", 8192);
    lms.state.again = "loaded";
    await loadLmStudioModel("again", { contextLength: 8192 });
    expect(lms.commands("lmstudio_load_model")).toHaveLength(1);
    expect(endedLoadState().watching).toEqual([]);
  });
});

describe("LM Studio load and unload failures", () => {
  it("stops a load at its limit and reports the time-out", async () => {
    const load = loadLmStudioModel("big", { timeoutMs: 120_000 }).catch((e: unknown) => e);
    await vi.advanceTimersByTimeAsync(122_100);
    const error = await load;
    expect(error).toBeInstanceOf(LmStudioTimeoutError);
    expect((error as Error).message).toBe("Loading big took longer than 2 minutes and was stopped.");
    expect(lms.commands("lmstudio_load_model")[0].args.timeoutMs).toBe(125_000);
    expect(lms.commands("lmstudio_cancel_load")).toHaveLength(1);
    expect(loadFailureText("big", error)).toBe("Loading big took too long and was stopped. Try again.");
  });

  it("cleans the reason of a refused load", async () => {
    lms.loadAnswer = "spawn lms load failed:   \u001b[31mnot enough\n memory\u001b[0m";
    const error = await loadLmStudioModel("big", { contextLength: 4096 }).catch((e: unknown) => e);
    expect(error).toBeInstanceOf(LmStudioSwitchError);
    expect((error as Error).message).toBe("LM Studio could not load big: not enough memory");
    expect(loadFailureText("big", error)).toBe("Could not load big. not enough memory");
    expect(endedLoadState().watching).toEqual([]);
  });

  it.each([
    ["", "no reason given"],
    ["lms unload: gone", "gone"],
    ["x".repeat(300), "x".repeat(240) + "..."],
  ])("reason %j", (raw, cleaned) => {
    expect(cleanLmStudioReason(raw)).toBe(cleaned);
  });

  it("confirms unloads and reads the loaded list safely or strictly", async () => {
    lms.state = { keep: "loaded" };
    lms.afterUnload = "loaded";
    const look = unloadLmStudioModelAndConfirm("keep");
    await vi.advanceTimersByTimeAsync(3_500);
    expect(await look).toBe("still-loaded");
    lms.afterUnload = "fail";
    const failed = await unloadLmStudioModelAndConfirm("keep").catch((e: unknown) => e);
    expect(unloadFailureText("LM Studio", "keep", failed)).toBe("Could not unload keep. model is busy");
    lms.shell.handlers.lmstudio_list_loaded = () => ({ readable: false, loaded: [] });
    expect(await listLoadedLmStudioModels()).toEqual([]);
    await expect(listLoadedLmStudioModelsStrict()).rejects.toThrow("LM Studio did not answer the question which models are loaded.");
  });
});
