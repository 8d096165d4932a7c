import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installFakeShell, type FakeShell, type Handler } from "../bridge/test_shell";
import { resetBridgeForTests } from "../bridge/backend";
import { resetProviderStoreForTests, useProviderStore } from "../providers/provider_store";
import { useReleaseNotesStore } from "../release_notes/release_notes_store";
import { useSettingsStore } from "../stores/settings_store";
import { finishOnboarding } from "../app/onboarding_done";
import { backendKind, effectiveBackend, memoryBudget, recommendedStarter, sharedMemoryBudget, sharedMemoryFit, starterAdvisory } from "./budget";
import { cancelComfyInstall, COMFY_CANCEL_FAILED_TEXT, COMFY_START_AFTER_INSTALL_TEXT, installComfy, lookForComfy, pickComfyInstall, connectComfy } from "./comfy_setup";
import { runDetection } from "./detection";
import { applyChoice, installLmStudio, installOllama, offersLmStudioStart, startLmStudioServer, LMSTUDIO_START_FAILED_TEXT } from "./engine_choice";
import { withDetails, withInstallerOutput } from "./installer_text";
import { etaText, formatElapsed, IDLE_JOB, nextJob, type JobEvent, type JobRecord } from "./jobs";
import { finishSetup, summaryLine } from "./steps/DoneStep";
import { onboarding, useOnboardingStore } from "./store";
import { ONBOARDING_MODELS } from "../models/onboarding_models";

const noWait = () => Promise.resolve();
let shell: FakeShell | null = null;

function fakeShell(handlers: Record<string, Handler>, label = "main"): FakeShell {
  shell = installFakeShell(handlers, label);
  return shell;
}

// Answers a status command from a script, one entry per call; the last repeats.
function script(...answers: unknown[]): Handler {
  let call = 0;
  return () => {
    const answer = answers[Math.min(call, answers.length - 1)];
    call += 1;
    if (answer instanceof Error) throw answer.message;
    return answer;
  };
}

beforeEach(() => {
  resetBridgeForTests();
  useOnboardingStore.getState().reset();
  resetProviderStoreForTests();
});
afterEach(() => {
  shell?.uninstall();
  shell = null;
  vi.useRealTimers();
});

describe("install job records", () => {
  const running: JobRecord = { ...IDLE_JOB, phase: "running", status: "downloading", logs: ["a"], received: 5, total: 10, speed: 2, startedAt: 1 };
  it.each<[string, JobRecord, JobEvent, Partial<JobRecord>]>([
    ["start resets and takes the first line", { ...running, error: "old" }, { type: "start", at: 7, line: "go" }, { ...IDLE_JOB, phase: "running", logs: ["go"], startedAt: 7 }],
    ["start without a line has no logs", running, { type: "start", at: 7 }, { logs: [], received: 0 }],
    ["progress keeps missing values", running, { type: "progress", status: "installing" }, { status: "installing", logs: ["a"], received: 5, total: 10, speed: 2 }],
    ["progress is ignored unless running", { ...running, phase: "failed" }, { type: "progress", status: "x", received: 9 }, { status: "downloading", received: 5 }],
    ["ready clears the error and the clock", { ...running, error: "w" }, { type: "ready" }, { phase: "ready", error: "", startedAt: null }],
    ["fail keeps the logs", running, { type: "fail", error: "bad" }, { phase: "failed", error: "bad", logs: ["a"], startedAt: null }],
    ["warn leaves the phase", running, { type: "warn", error: "careful" }, { phase: "running", error: "careful", startedAt: 1 }],
    ["reset", running, { type: "reset" }, IDLE_JOB],
  ])("%s", (_name, before, event, expected) => {
    expect(nextJob(before, event)).toMatchObject(expected);
  });

  it.each([
    [0, "0:00"],
    [59_999, "0:59"],
    [61_000, "1:01"],
    [600_000, "10:00"],
  ])("elapsed %d ms reads %s", (ms, text) => expect(formatElapsed(ms)).toBe(text));

  it.each([
    [0, 100, 10, " • ETA 0:10"],
    [0, 100, 0.3, " • ETA 1:40"], // the speed counts as at least one byte a second
    [0, 1000, 7, " • ETA 2:23"], // 142.86 s rounds to 143
    [100, 100, 10, ""],
    [0, 0, 10, ""],
    [0, 100, 0, ""],
  ])("received %d of %d at %d/s → %j", (received, total, speed, text) => expect(etaText(received, total, speed)).toBe(text));
});

describe("failure texts", () => {
  const lead = "Installing Ollama did not finish.";
  it.each([
    [[], lead],
    [["", "  "], lead],
    [["step 1", "sha256 mismatch", ""], `${lead}\n\nLast output from the installer:\nsha256 mismatch`],
    [[`${lead} The disk is full.`], `${lead} The disk is full.`],
  ])("installer output %j", (logs, text) => expect(withInstallerOutput(lead, logs)).toBe(text));

  it.each([
    ["", lead],
    ["socket closed", `${lead}\n\nDetails:\nsocket closed`],
    [`${lead} The disk is full.`, `${lead} The disk is full.`],
  ])("details %j", (detail, text) => expect(withDetails(lead, detail)).toBe(text));
});

describe("the engine scan", () => {
  it("a scan slower than six seconds ends the spinner at six and still lands later", async () => {
    vi.useFakeTimers();
    const late = [{ id: "llamacpp", name: "llama.cpp", baseUrl: "http://localhost:8080/v1", port: 8080 }];
    const done = runDetection({ detect: () => new Promise((resolve) => setTimeout(() => resolve(late), 8_000)), inShell: () => false, lmStudioStatus: async () => ({}) });
    expect(onboarding().detecting).toBe(true);
    await vi.advanceTimersByTimeAsync(5_999);
    expect(onboarding().detecting).toBe(true);
    await vi.advanceTimersByTimeAsync(1);
    await done;
    expect(onboarding().detecting).toBe(false);
    expect(onboarding().detected).toEqual([]);
    await vi.advanceTimersByTimeAsync(2_000);
    expect(onboarding().detected).toEqual(late);
  });

  it.each([
    [{ lms_present: true, running: false, model_count: 3 }, true, 3],
    [{ models_detected: true, running: false, model_count: "many" }, true, 0],
    [{ lms_present: true, running: true, model_count: 3 }, false, 0],
    [{ lms_present: false, models_detected: false }, false, 0],
  ])("LM Studio answer %j → stopped %s with %d models", async (answer, stopped, count) => {
    await runDetection({ detect: async () => [], inShell: () => true, lmStudioStatus: async () => answer });
    expect(onboarding()).toMatchObject({ lmStudioStopped: stopped, lmStudioModelCount: count, detecting: false });
  });

  it("outside the shell LM Studio is not asked", async () => {
    const ask = vi.fn();
    await runDetection({ detect: async () => [], inShell: () => false, lmStudioStatus: ask });
    expect(ask).not.toHaveBeenCalled();
  });
});

describe("applying the engine choice", () => {
  it("the built-in engine takes the managed slot", () => {
    applyChoice("builtin");
    expect(useProviderStore.getState().providers.openai).toMatchObject({ enabled: true, name: "Velto Engine", baseUrl: "http://127.0.0.1:8127/v1", isLocal: true, managed: true });
  });

  it("Ollama is switched on, the slot off and the engine opted out", () => {
    useProviderStore.getState().setProviderConfig("ollama", { enabled: false, disabledByUser: true });
    applyChoice("ollama");
    const state = useProviderStore.getState();
    expect(state.providers.ollama).toMatchObject({ enabled: true });
    expect(state.providers.ollama.disabledByUser).toBeFalsy();
    expect(state.providers.openai).toMatchObject({ enabled: false, managed: false });
    expect(state.engineOptedOut).toBe(true);
  });

  it("a detected server takes the slot; one not detected changes nothing", () => {
    const before = useProviderStore.getState().providers.openai;
    applyChoice("vllm");
    expect(useProviderStore.getState().providers.openai).toEqual(before);
    useOnboardingStore.setState({ detected: [{ id: "llamacpp", name: "llama.cpp", baseUrl: "http://localhost:8080/v1", port: 8080 }] });
    applyChoice("llamacpp");
    expect(useProviderStore.getState().providers.openai).toMatchObject({ enabled: true, name: "llama.cpp", baseUrl: "http://localhost:8080/v1", isLocal: true, managed: false });
    expect(useProviderStore.getState().engineOptedOut).toBe(true);
  });
});

describe("Ollama and LM Studio jobs", () => {
  it("an Ollama install feeds progress, ignores failed and unknown polls, and ends ready", async () => {
    const seen: JobRecord[] = [];
    const unsubscribe = useOnboardingStore.subscribe((state) => seen.push(state.jobs.ollama));
    fakeShell({
      install_ollama: () => ({ status: "started" }),
      install_ollama_status: script(
        { status: "downloading", logs: ["fetching"], download_progress: 10, download_total: 100, download_speed: 5 },
        new Error("busy"),
        { status: "verifying", download_progress: 100 },
        { status: "complete", logs: ["fetching", "done"] },
      ),
    });
    await installOllama(noWait);
    unsubscribe();
    expect(seen.some((job) => job.status === "downloading" && job.total === 100 && job.speed === 5)).toBe(true);
    expect(seen.some((job) => job.status === "verifying" && job.phase === "running" && job.total === 100 && job.received === 100)).toBe(true);
    expect(onboarding().jobs.ollama).toMatchObject({ phase: "ready", startedAt: null });
    expect(onboarding().selected).toBe("ollama");
  });

  it.each<[string, Record<string, Handler>, string]>([
    ["the installer's error with its last line", { install_ollama: () => ({ status: "started" }), install_ollama_status: script({ status: "error", logs: ["x", "digest mismatch"] }) }, "Installing Ollama did not finish.\n\nLast output from the installer:\ndigest mismatch"],
    ["a refused start with its message", { install_ollama: () => { throw "Another install is running."; } }, "Another install is running."],
    ["a refused start without a message", { install_ollama: () => { throw ""; } }, "Installation failed"],
  ])("Ollama fails with %s", async (_name, handlers, error) => {
    fakeShell(handlers);
    await installOllama(noWait);
    expect(onboarding().jobs.ollama).toMatchObject({ phase: "failed", error });
  });

  it("a finished LM Studio job takes the slot and opts out of the engine", async () => {
    fakeShell({ install_lmstudio: () => ({ status: "started" }), install_lmstudio_status: script({ status: "starting" }, { status: "complete" }) });
    await installLmStudio(noWait);
    expect(onboarding().jobs.lmstudio.phase).toBe("ready");
    expect(useProviderStore.getState().providers.openai).toMatchObject({ enabled: true, name: "LM Studio", baseUrl: "http://localhost:1234/v1", isLocal: true, managed: false });
    expect(useProviderStore.getState().engineOptedOut).toBe(true);
  });

  it.each([
    ["The server didn't come up on :1234.", true],
    ["the server DIDN'T COME UP", true],
    ["The download failed.", false],
  ])("%j offers the extra start button: %s", (text, offered) => expect(offersLmStudioStart(text)).toBe(offered));

  it("the extra start button reports a failed start with its details, and a working one makes LM Studio ready", async () => {
    const fake = fakeShell({ start_lmstudio_server: () => { throw "lms exited with 1"; } });
    onboarding().job("lmstudio", { type: "start", at: 1 });
    onboarding().job("lmstudio", { type: "fail", error: "The server didn't come up." });
    await startLmStudioServer();
    expect(onboarding().jobs.lmstudio.error).toBe(`${LMSTUDIO_START_FAILED_TEXT}\n\nDetails:\nlms exited with 1`);
    fake.handlers.start_lmstudio_server = () => ({ running: true });
    await startLmStudioServer();
    expect(onboarding().jobs.lmstudio).toMatchObject({ phase: "ready", error: "" });
  });
});

describe("ComfyUI", () => {
  it("without Python: installs Python, then ComfyUI, then starts it; a failed start is a warning", async () => {
    const fake = fakeShell({
      python_check: () => ({ available: false, path: null }),
      install_python: () => ({ status: "started" }),
      install_python_status: script({ status: "installing" }, { status: "complete" }),
      install_comfyui: () => ({ status: "started" }),
      install_comfyui_status: script({ status: "downloading", logs: ["Downloading torch"], download_total: 10 }, { status: "complete" }),
      start_comfyui: () => { throw "port in use"; },
    });
    await installComfy(noWait);
    const order = fake.calls.map((call) => call.cmd).filter((cmd) => !cmd.endsWith("_status"));
    expect(order).toEqual(["python_check", "install_python", "install_comfyui", "start_comfyui"]);
    expect(onboarding().jobs.python.phase).toBe("ready");
    expect(onboarding().jobs.comfyui).toMatchObject({ phase: "ready", error: COMFY_START_AFTER_INSTALL_TEXT });
    expect(onboarding().comfy.ready).toBe(true);
  });

  it.each<[string, Record<string, Handler>, Partial<Record<"python" | "comfyui", Partial<JobRecord>>>]>([
    ["Python that is there skips its install; a cancel fails the job", { python_check: () => ({ available: true }), install_comfyui: () => ({}), install_comfyui_status: script({ status: "cancelled" }) }, { python: { phase: "idle" }, comfyui: { phase: "failed", error: "Install cancelled." } }],
    ["ComfyUI's error carries the last line", { python_check: () => ({ available: true }), install_comfyui: () => ({}), install_comfyui_status: script({ status: "error", logs: ["pip failed"] }) }, { comfyui: { phase: "failed", error: "Installing ComfyUI did not finish.\n\nLast output from the installer:\npip failed" } }],
    ["a refused ComfyUI install shows its message", { python_check: () => ({ available: true }), install_comfyui: () => { throw "install_comfyui is not available in this version yet."; } }, { comfyui: { phase: "failed", error: "install_comfyui is not available in this version yet." } }],
    ["a Python install that errors stops before ComfyUI", { python_check: () => ({ available: false }), install_python: () => ({}), install_python_status: script({ status: "error", logs: ["apt install python3"] }) }, { python: { phase: "failed", error: "Installing Python did not finish.\n\nLast output from the installer:\napt install python3" }, comfyui: { phase: "idle" } }],
    ["a Python install that cannot start", { python_check: () => ({ available: false }), install_python: () => { throw ""; } }, { python: { phase: "failed", error: "Python install failed to start" }, comfyui: { phase: "idle" } }],
  ])("%s", async (_name, handlers, expected) => {
    fakeShell(handlers);
    await installComfy(noWait);
    for (const [id, record] of Object.entries(expected)) expect(onboarding().jobs[id as "python" | "comfyui"]).toMatchObject(record!);
  });

  it("a cancel that fails warns; one that works clears the warning", async () => {
    const fake = fakeShell({ cancel_comfyui_install: () => { throw "no job"; } });
    await cancelComfyInstall();
    expect(onboarding().jobs.comfyui.error).toBe(COMFY_CANCEL_FAILED_TEXT);
    fake.handlers.cancel_comfyui_install = () => ({ ok: true });
    await cancelComfyInstall();
    expect(onboarding().jobs.comfyui.error).toBe("");
  });

  it("several installs are listed; a failed pick keeps the list, a working one takes it", async () => {
    const installs = [
      { path: "/home/u/ComfyUI", source: "Home", complete: true, has_embedded_python: false },
      { path: "/home/u/Desktop/ComfyUI_windows_portable/ComfyUI", source: "Desktop", complete: false, has_embedded_python: true },
    ];
    const fake = fakeShell({ detect_all_comfyui_installs: () => installs, set_comfyui_path: () => { throw "busy"; } });
    await lookForComfy();
    expect(onboarding().comfy.installs.map((install) => install.hasEmbeddedPython)).toEqual([false, true]);
    await pickComfyInstall(onboarding().comfy.installs[1]);
    expect(onboarding().jobs.comfyui.error).toContain("Could not switch ComfyUI to /home/u/Desktop/ComfyUI_windows_portable/ComfyUI.");
    expect(onboarding().comfy.installs).toHaveLength(2);
    fake.handlers.set_comfyui_path = () => ({ ok: true });
    await pickComfyInstall(onboarding().comfy.installs[1]);
    expect(onboarding().comfy).toMatchObject({ installs: [], found: { path: installs[1].path, complete: false }, ready: false });
    await lookForComfy();
    expect(fake.calls.filter((call) => call.cmd === "detect_all_comfyui_installs")).toHaveLength(1);
  });

  it.each<[string, Record<string, Handler>, unknown, boolean]>([
    ["one install is taken and saved", { detect_all_comfyui_installs: () => [{ path: "/c", complete: true, source: "Home" }], set_comfyui_path: () => ({}) }, { path: "/c", complete: true }, true],
    ["find_comfyui's incomplete answer", { detect_all_comfyui_installs: () => [], find_comfyui: () => ({ found: true, path: "/d", complete: false }) }, { path: "/d", complete: false }, false],
    ["a running ComfyUI answering /internal/folder_paths", { detect_all_comfyui_installs: () => { throw "scan failed"; }, find_comfyui: () => ({ found: false }), proxy_localhost: ({ url }) => { if (String(url).endsWith("/internal/folder_paths")) return "{}"; throw "HTTP 404: no"; } }, { path: "", complete: true }, true],
    ["a page answering /internal/folder_paths instead of ComfyUI", { detect_all_comfyui_installs: () => [], find_comfyui: () => ({ found: false }), proxy_localhost: () => "<!doctype html><title>Velto AI</title>" }, null, false],
    ["nothing anywhere", { detect_all_comfyui_installs: () => [], find_comfyui: () => ({ found: false }), proxy_localhost: () => { throw "HTTP 502: down"; } }, null, false],
  ])("detection: %s", async (_name, handlers, found, ready) => {
    fakeShell(handlers);
    await lookForComfy();
    expect(onboarding().comfy).toMatchObject({ found, ready, looking: false });
  });

  it("one install whose location cannot be saved warns", async () => {
    fakeShell({ detect_all_comfyui_installs: () => [{ path: "/c", complete: true, source: "Home" }], set_comfyui_path: () => { throw "read-only settings"; } });
    await lookForComfy();
    expect(onboarding().jobs.comfyui.error).toBe(
      "Velto AI found ComfyUI at /c but could not save that location. Starting it may not work; set the path by hand below.\n\nDetails:\nread-only settings",
    );
  });

  it.each<[string, string, Record<string, Handler>, string, boolean]>([
    ["an empty path does nothing", "   ", {}, "", false],
    ["a refused path shows the backend's text", "/x", { set_comfyui_path: () => { throw "No ComfyUI in /x."; } }, "No ComfyUI in /x.", false],
    ["a refused path without text", "/x", { set_comfyui_path: () => { throw ""; } }, "Invalid path", false],
    ["a saved path that does not start", " /x ", { set_comfyui_path: () => ({}), start_comfyui: () => { throw "exit 1"; } }, "The path was saved, but ComfyUI did not start from it.", true],
  ])("connect: %s", async (_name, path, handlers, error, ready) => {
    const fake = fakeShell(handlers);
    await connectComfy(path);
    expect(onboarding().jobs.comfyui.error.startsWith(error)).toBe(true);
    expect(onboarding().comfy.ready).toBe(ready);
    if (!path.trim()) expect(fake.calls).toEqual([]);
  });
});

describe("budget and picks", () => {
  it.each<[string | null, boolean, { id: string; name: string; baseUrl: string; port: number }[], string, string]>([
    ["lmstudio", false, [], "lmstudio", "openai-compat"],
    [null, true, [], "ollama", "ollama"],
    [null, false, [{ id: "vllm", name: "vLLM", baseUrl: "", port: 8000 }], "vllm", "openai-compat"],
    [null, false, [], "builtin", "builtin"],
  ])("selected %s, Ollama ready %s → %s (%s)", (selected, ready, detected, backend, kind) => {
    expect(effectiveBackend(selected, ready, detected)).toBe(backend);
    expect(backendKind(backend)).toBe(kind);
  });

  it.each([
    [{ gpu: 12, comfy: 8 }, false, 12],
    [{ gpu: 0, comfy: 8 }, false, 8],
    [{ gpu: 0, comfy: null }, false, null],
    [{ shared: 16 }, true, 11],
    [{ shared: 0 }, true, null],
  ])("figures %j on a shared-memory machine %s → %s GB", async (figures, shared, budget) => {
    const f = figures as { gpu?: number; comfy?: number | null; shared?: number };
    const answer = await memoryBudget(shared, { gpuGb: async () => f.gpu ?? 0, comfyVramGb: async () => f.comfy ?? null, sharedGb: async () => f.shared ?? 0 });
    expect(answer).toBe(budget);
  });

  it("the shared-memory fit classes and their advisories", () => {
    const budget = sharedMemoryBudget(16);
    expect(budget).toBe(11);
    expect([4.4, 10, 13, 0].map((size) => sharedMemoryFit(size, budget))).toEqual(["fits", "tight", "big", "unknown"]);
    expect(sharedMemoryFit(4, null)).toBe("unknown");
    const [starter] = ONBOARDING_MODELS;
    expect(starterAdvisory({ ...starter, gb: 10 }, 11, true)).toBe("Barely fits. With other apps open it can slow down.");
    expect(starterAdvisory({ ...starter, gb: 13 }, 11, true)).toMatch(/^Bigger than the memory this Mac/);
    expect(starterAdvisory(starter, 4, false)).toBe("Full GPU offload may not fit. Use CPU/offload settings or skip local setup.");
    expect(starterAdvisory(starter, null, false)).toBeNull();
  });

  it.each([
    [6, false, "qwen2.5-7b"],
    [8, false, "qwen3.5-9b"],
    [4, false, "qwen2.5-7b"],
    [null, false, "qwen2.5-7b"],
    [11, true, "qwen3.5-9b"],
    [6, true, "qwen2.5-7b"], // neither fits comfortably: the marked one
  ])("budget %s (shared %s) recommends %s", (budget, shared, id) => expect(recommendedStarter(budget, shared)?.id).toBe(id));
});

describe("the finish", () => {
  it.each([
    [2, "builtin", [], "2 models installed. You're ready to go."],
    [1, "builtin", [], "1 model installed. You're ready to go."],
    [0, "builtin", [], "The Velto Engine is ready. Install a model anytime from the Models tab."],
    [0, "vllm", [{ id: "ollama", name: "Ollama" }, { id: "vllm", name: "vLLM" }], "Connected to vLLM. You're ready to go."],
    [0, "", [{ id: "ollama", name: "Ollama" }], "Connected to Ollama. You're ready to go."],
    [0, "", [], "You can configure backends and install models anytime from Settings and the Models tab."],
  ])("%d installed, selected %j → the summary", (installed, selected, detected, text) => expect(summaryLine(installed, selected, detected)).toBe(text));

  it("in a browser it only sets the flags", async () => {
    useSettingsStore.getState().updateSettings({ onboardingDone: false });
    await finishOnboarding();
    expect(useSettingsStore.getState().settings.onboardingDone).toBe(true);
    expect(useReleaseNotesStore.getState().lastNotesVersion).toBe("3.0.11");
  });

  it("the main window does not wait for the marker", async () => {
    let release: () => void = () => {};
    const fake = fakeShell({ set_onboarding_done: () => new Promise<null>((resolve) => (release = () => resolve(null))) }, "main");
    await finishSetup();
    expect(fake.calls.map((call) => call.cmd)).toEqual(["set_onboarding_done"]);
    expect(onboarding().completion.phase).toBe("idle");
    release();
  });

  it("the onboarding window waits; a failure shows its text and the button works again", async () => {
    const fake = fakeShell({ set_onboarding_done: () => { throw "Permission denied"; } }, "onboarding");
    await finishSetup();
    expect(onboarding().completion).toEqual({ phase: "failed", error: "Velto AI could not save that setup is complete: Permission denied" });
    fake.handlers.set_onboarding_done = () => null;
    await finishSetup();
    expect(onboarding().completion.phase).toBe("running");
    expect(fake.calls.filter((call) => call.cmd === "set_onboarding_done")).toHaveLength(2);
  });
});
