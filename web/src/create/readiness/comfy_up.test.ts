// Bringing ComfyUI up for a setup, against scripted backend answers: the
// start rounds, one environment repair, one automatic install, and the
// failure text built from ComfyUI's last console lines.
import { afterEach, describe, expect, it } from "vitest";
import { resetBridgeForTests } from "../../bridge/backend";
import { installFakeShell, type FakeShell } from "../../bridge/test_shell";
import {
  bringComfyUp,
  INSTALL_FAILED_TEXT,
  INSTALL_ROUNDS,
  INSTALLING_TEXT,
  REPAIR_FAILED_TEXT,
  REPAIR_UNFINISHED_TEXT,
  REPAIRING_TEXT,
  START_ROUNDS,
} from "./comfy_up";

/** Answers the next item of a script each call; the last item repeats. */
function script<T = unknown>(...answers: T[]): () => T {
  let i = 0;
  return () => {
    const answer = answers[Math.min(i, answers.length - 1)];
    i += 1;
    if (answer instanceof Error) throw answer;
    return answer;
  };
}

interface World {
  shell: FakeShell;
  statuses: string[];
  waits: number[];
  ups: number;
  probe: () => Promise<boolean>;
}

let shell: FakeShell | null = null;
afterEach(() => {
  shell?.uninstall();
  shell = null;
  resetBridgeForTests();
});

function world(handlers: Parameters<typeof installFakeShell>[0], probeAnswers: boolean[]): World {
  shell?.uninstall();
  resetBridgeForTests();
  shell = installFakeShell({ start_comfyui: () => ({ ok: true }), ...handlers });
  const next = script(...probeAnswers);
  const w: World = { shell, statuses: [], waits: [], ups: 0, probe: async () => next() };
  return w;
}

function run(w: World) {
  return bringComfyUp(
    { probe: w.probe, onUp: () => (w.ups += 1), wait: async (ms) => void w.waits.push(ms) },
    (text) => w.statuses.push(text),
    new AbortController().signal,
  );
}

const commands = (w: World) => w.shell.calls.map((call) => call.cmd).filter((cmd) => cmd !== "comfyui_last_output");
const alive = { lines: ["Starting server"], exited: false };

describe("bringComfyUp", () => {
  it("does nothing when ComfyUI already answers", async () => {
    const w = world({}, [true]);
    await run(w);
    expect(w.shell.calls).toEqual([]);
  });

  it("starts ComfyUI and counts the seconds until it answers", async () => {
    const w = world({ comfyui_last_output: () => alive }, [false, false, false, true]);
    await run(w);
    expect(commands(w)).toEqual(["start_comfyui"]);
    expect(w.statuses).toEqual(["Starting ComfyUI…", "Starting ComfyUI… 2s", "Starting ComfyUI… 4s", "Starting ComfyUI… 6s"]);
    expect(w.waits).toEqual([2000, 2000, 2000]);
    expect(w.ups).toBe(1);
  });

  it("rebuilds a broken environment once, then starts again", async () => {
    const w = world(
      {
        comfyui_last_output: script<unknown>({ lines: ["ModuleNotFoundError: No module named 'torch'"], exited: true, envBroken: true }, alive),
        repair_comfyui_env: () => ({ ok: true }),
        install_comfyui_status: script({ status: "running", logs: ["Creating venv"] }, { status: "complete", logs: ["Creating venv", "Done."] }),
      },
      [false, false, true],
    );
    await run(w);
    expect(commands(w)).toEqual(["start_comfyui", "repair_comfyui_env", "install_comfyui_status", "install_comfyui_status", "start_comfyui"]);
    expect(w.statuses).toEqual(expect.arrayContaining([REPAIRING_TEXT, "Creating venv", "Done."]));
  });

  it("repairs only once: a second crash fails with the console lines and the hint", async () => {
    const crashed = { lines: ["", "Traceback (most recent call last):", "ImportError: torch"], exited: true, envBroken: true };
    const w = world(
      {
        comfyui_last_output: () => crashed,
        repair_comfyui_env: () => ({ ok: true }),
        install_comfyui_status: () => ({ status: "complete", logs: [] }),
      },
      [false],
    );
    await expect(run(w)).rejects.toThrow(
      "Installed ComfyUI but it did not come up. Its last output:\nTraceback (most recent call last):\nImportError: torch\n\n" +
        "The Python environment looks broken. Repair environment below rebuilds it in place; models, outputs and custom nodes are left alone.",
    );
    expect(commands(w).filter((cmd) => cmd === "repair_comfyui_env")).toHaveLength(1);
  });

  it("installs a missing ComfyUI once, following the job's last log line", async () => {
    const w = world(
      {
        start_comfyui: script<unknown>(new Error("ComfyUI is not installed."), { ok: true }),
        comfyui_status: () => ({ found: false, complete: false }),
        comfyui_last_output: () => alive,
        install_comfyui: () => ({ ok: true }),
        install_comfyui_status: script(
          { status: "running", logs: ["Step 1/4: Downloading ComfyUI"] },
          { status: "running", logs: ["Step 1/4: Downloading ComfyUI", "Step 3/4: Installing PyTorch", ""] },
          { status: "complete", logs: ["Step 4/4: Done"] },
        ),
      },
      [false, true],
    );
    await run(w);
    expect(commands(w)).toEqual([
      "start_comfyui",
      "comfyui_status",
      "install_comfyui",
      "install_comfyui_status",
      "install_comfyui_status",
      "install_comfyui_status",
      "start_comfyui",
    ]);
    expect(w.statuses).toEqual(
      expect.arrayContaining([INSTALLING_TEXT, "Step 1/4: Downloading ComfyUI", "Step 3/4: Installing PyTorch", "Step 4/4: Done"]),
    );
  });

  it("passes a start error on when ComfyUI is installed and complete", async () => {
    const w = world({ start_comfyui: () => Promise.reject("Port 8188 is taken by another program."), comfyui_status: () => ({ found: true, complete: true }) }, [
      false,
    ]);
    await expect(run(w)).rejects.toThrow("Port 8188 is taken by another program.");
    expect(commands(w)).not.toContain("install_comfyui");
  });

  it.each([
    ["the job's last line", [{ status: "error", logs: ["pip failed: no space left on device"] }], "pip failed: no space left on device"],
    ["the default text without lines", [{ status: "error", logs: [] }], INSTALL_FAILED_TEXT],
  ])("a failed install ends with %s", async (_name, answers, text) => {
    const w = world(
      {
        start_comfyui: () => Promise.reject(new Error("not installed")),
        comfyui_status: () => ({ found: false }),
        install_comfyui: () => ({ ok: true }),
        install_comfyui_status: script(...answers),
      },
      [false],
    );
    await expect(run(w)).rejects.toThrow(text);
  });

  it.each([
    ["an error with a line", [{ status: "error", logs: ["torch wheel not found"] }], "torch wheel not found"],
    ["a cancel without lines", [{ status: "cancelled", logs: [] }], REPAIR_FAILED_TEXT],
    ["rounds that run out", [{ status: "running", logs: [] }], REPAIR_UNFINISHED_TEXT],
  ])("a repair ending with %s fails", async (_name, answers, text) => {
    const w = world(
      {
        comfyui_last_output: () => ({ lines: [], exited: true, envBroken: true }),
        repair_comfyui_env: () => ({ ok: true }),
        install_comfyui_status: script(...answers),
      },
      [false],
    );
    await expect(run(w)).rejects.toThrow(text);
    if (text === REPAIR_UNFINISHED_TEXT) expect(w.waits.length).toBe(INSTALL_ROUNDS + 1);
  });

  it("gives up after 60 rounds with the last 6 console lines, or where to look", async () => {
    const lines = ["a", "b", "", "c", "d", "e", "f", "g"];
    const w = world({ comfyui_last_output: () => ({ lines, exited: false }) }, [false]);
    await expect(run(w)).rejects.toThrow("Installed ComfyUI but it did not come up. Its last output:\nb\nc\nd\ne\nf\ng");
    expect(w.waits).toHaveLength(START_ROUNDS);
    expect(w.statuses.at(-1)).toBe("Starting ComfyUI… 120s");

    const quiet = world({ comfyui_last_output: () => ({ lines: [], exited: false }) }, [false]);
    await expect(run(quiet)).rejects.toThrow("Installed ComfyUI but it did not come up. Check Settings → AI Backends.");
  });
});
