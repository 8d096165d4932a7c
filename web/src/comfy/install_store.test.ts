// The ComfyUI install store against a fake shell and a fake clock: how a
// job ends (complete, cancelled, error, lost contact), Python first, and
// late answers of a stopped poll.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { resetBridgeForTests } from "../bridge/backend";
import { installFakeShell, type FakeShell, type Handler } from "../bridge/test_shell";
import {
  CANCELLED_NOTICES,
  DID_NOT_FINISH_TITLES,
  INITIAL_INSTALL_STATE,
  LOST_CONTACT_TEXT,
  LOST_PYTHON_CONTACT_TEXT,
  PYTHON_INSTALL_LINE,
  useComfyInstallStore,
  type InstallKind,
} from "./install_store";

let shell: FakeShell;
const store = () => useComfyInstallStore.getState();

function start(handlers: Record<string, Handler>) {
  shell = installFakeShell({
    python_check: () => ({ available: true, path: "/usr/bin/python3" }),
    install_comfyui: () => ({ status: "started" }),
    update_comfyui: () => ({ status: "started" }),
    repair_comfyui_env: () => ({ status: "started" }),
    cancel_comfyui_install: () => ({ status: "cancelling" }),
    ...handlers,
  });
}

const run = (kind: InstallKind) =>
  kind === "install" ? store().runInstall() : kind === "update" ? store().runUpdate() : store().runRepair();

const ticks = (n: number) => vi.advanceTimersByTimeAsync(2000 * n);

beforeEach(() => {
  vi.useFakeTimers();
  resetBridgeForTests();
  store().reset();
});
afterEach(() => {
  store().reset();
  shell?.uninstall();
  vi.useRealTimers();
});

describe("comfyInstallStore", () => {
  it.each([
    [30, true],
    [29, false],
  ])("%d failed polls in a row (then a running answer) → lost contact: %s", async (failures, lost) => {
    let calls = 0;
    start({
      install_comfyui_status: () => {
        calls += 1;
        if (calls <= failures) throw "connection refused";
        return { status: "running", logs: ["still going"] };
      },
    });
    await run("install");
    await ticks(31);
    if (lost) {
      expect(store()).toMatchObject({ phase: "error", error: LOST_CONTACT_TEXT, cancelling: false });
      const before = calls;
      await ticks(3);
      expect(calls).toBe(before);
    } else {
      expect(store()).toMatchObject({ phase: "comfyui", error: "", logs: ["still going"] });
    }
  });

  it.each([
    ["no log lines", [], "Updating ComfyUI did not finish."],
    ["a last line", ["pip says", "ERROR: no space"], "Updating ComfyUI did not finish.\n\nLast output from the installer:\nERROR: no space"],
  ])("an error status with %s", async (_name, logs, error) => {
    start({ install_comfyui_status: () => ({ status: "error", logs }) });
    await run("update");
    await ticks(1);
    expect(store()).toMatchObject({ phase: "error", kind: "update", error, cancelling: false });
  });

  it.each(["install", "update", "repair"] as const)("a cancelled %s ends with its notice", async (kind) => {
    let status = "running";
    start({ install_comfyui_status: () => ({ status, logs: ["x"] }) });
    await run(kind);
    await store().cancel();
    expect(store().cancelling).toBe(true);
    status = "cancelled";
    await ticks(1);
    expect(store()).toMatchObject({ phase: "idle", kind: null, cancelling: false, notice: CANCELLED_NOTICES[kind], noticeKind: "warn" });
    expect(DID_NOT_FINISH_TITLES[kind]).toMatch(/did not finish\.$/);
  });

  it("a complete job copies its figures and notice", async () => {
    let answer: Record<string, unknown> = { status: "downloading", logs: ["a"], download_progress: 10, download_total: 100 };
    start({ install_comfyui_status: () => answer });
    await run("repair");
    expect(store().phase).toBe("repair");
    await ticks(1);
    expect(store().dl).toEqual({ progress: 10, total: 100, speed: 0 });
    answer = { status: "complete", logs: ["done"], notice: "Installed into a new venv.", notice_kind: "warn" };
    await ticks(1);
    expect(store()).toMatchObject({ phase: "idle", kind: null, notice: "Installed into a new venv.", noticeKind: "warn", logs: ["done"] });
    store().clearNotice();
    expect(store()).toMatchObject({ notice: "", noticeKind: "ok" });
  });

  it("installs Python first when there is none, then ComfyUI into the given folder", async () => {
    let python = "running";
    start({
      python_check: () => ({ available: false, path: null }),
      install_python: () => ({ status: "started" }),
      install_python_status: () => ({ status: python, logs: ["winget …"] }),
      install_comfyui_status: () => ({ status: "running", logs: [] }),
    });
    const done = store().runInstall("/data/ComfyUI");
    await vi.advanceTimersByTimeAsync(0);
    expect(store()).toMatchObject({ phase: "python", logs: [PYTHON_INSTALL_LINE] });
    await ticks(1);
    expect(store().logs).toEqual(["winget …"]);
    python = "already_installed";
    await ticks(1);
    await done;
    expect(store().phase).toBe("comfyui");
    expect(shell.calls.find((call) => call.cmd === "install_comfyui")?.args).toEqual({ installPath: "/data/ComfyUI" });
  });

  it.each([
    ["a Python install that fails", { install_python_status: () => ({ status: "error", logs: ["exit 1"] }) }, "Installing Python did not finish.\n\nLast output from the installer:\nexit 1"],
    ["a Python installer that stops answering", { install_python_status: () => Promise.reject("gone") }, LOST_PYTHON_CONTACT_TEXT],
    ["a Python install that does not start", { install_python: () => Promise.reject("") }, "Could not start Python install"],
  ])("%s ends the install before ComfyUI", async (_name, handlers, error) => {
    start({ python_check: () => Promise.reject("no shell"), install_python: () => ({ status: "started" }), ...handlers });
    const done = store().runInstall();
    await ticks(31);
    await done;
    expect(store()).toMatchObject({ phase: "error", error });
    expect(shell.calls.some((call) => call.cmd === "install_comfyui")).toBe(false);
  });

  it.each([
    ["install", "install_comfyui", "no_python: nothing found", "no_python: nothing found"],
    ["update", "update_comfyui", "", "Failed to start the update"],
    ["repair", "repair_comfyui_env", { message: "busy" }, "busy"],
  ] as const)("a %s that does not start shows its failure", async (kind, command, thrown, error) => {
    start({ [command]: () => Promise.reject(thrown) });
    await run(kind);
    expect(store()).toMatchObject({ phase: "error", error });
  });

  it("a failed cancel says so and can be tried again", async () => {
    start({ install_comfyui_status: () => ({ status: "running" }), cancel_comfyui_install: () => Promise.reject("") });
    await run("install");
    await store().cancel();
    expect(store()).toMatchObject({ cancelling: false, error: "Could not cancel the run" });
  });

  it("a reset drops the late answer of the stopped poll", async () => {
    let release: (value: unknown) => void = () => {};
    start({ install_comfyui_status: () => new Promise((resolve) => (release = resolve)) });
    await run("update");
    await ticks(1);
    store().reset();
    release({ status: "error", logs: ["late"] });
    await vi.advanceTimersByTimeAsync(0);
    expect(store()).toMatchObject(INITIAL_INSTALL_STATE);
  });
});
