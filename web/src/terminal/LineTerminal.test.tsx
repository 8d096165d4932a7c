import { act } from "react";
import { createRoot, type Root } from "react-dom/client";
import { execFile } from "node:child_process";
import { mkdtempSync, mkdirSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { resetBridgeForTests } from "../bridge/backend";
import { LineTerminal } from "./LineTerminal";
import { NEEDS_APP_NOTE } from "./line_terminal_logic";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

let host: HTMLDivElement;
let root: Root;
const commands: string[] = [];

// A shell whose one-shot runner is a real bash; a cancel kills it.
function installShell() {
  const running = new Map<string, { kill(): void; cancelled: boolean }>();
  (window as unknown as Record<string, unknown>).__VELTO_SHELL__ = {
    label: "main",
    invoke: (cmd: string, args: { command: string; cwd?: string; callId: string }) => {
      if (cmd === "shell_execute_cancel") {
        const run = running.get(args.callId);
        if (run) {
          run.cancelled = true;
          run.kill();
        }
        return Promise.resolve(true);
      }
      if (cmd !== "shell_execute") return Promise.resolve(true);
      commands.push(args.command);
      return new Promise((resolve) => {
        const child = execFile("bash", ["-c", args.command], { cwd: args.cwd }, (error, stdout, stderr) => {
          const cancelled = running.get(args.callId)?.cancelled ?? false;
          running.delete(args.callId);
          resolve({ stdout, stderr, exitCode: error ? (error as { code?: number }).code ?? 1 : 0, timedOut: false, cancelled });
        });
        running.set(args.callId, { kill: () => child.kill("SIGKILL"), cancelled: false });
      });
    },
  };
  resetBridgeForTests();
}

beforeEach(() => {
  host = document.createElement("div");
  document.body.appendChild(host);
  root = createRoot(host);
  commands.length = 0;
});
afterEach(() => {
  act(() => root.unmount());
  host.remove();
  delete (window as unknown as Record<string, unknown>).__VELTO_SHELL__;
  resetBridgeForTests();
});

async function enter(command: string, wait = true) {
  const input = host.querySelector("input")!;
  const setter = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value")!.set!;
  act(() => {
    setter.call(input, command);
    input.dispatchEvent(new Event("input", { bubbles: true }));
  });
  act(() => void input.dispatchEvent(new KeyboardEvent("keydown", { key: "Enter", bubbles: true })));
  if (wait) await vi.waitFor(() => expect(host.querySelector("input")!.readOnly).toBe(false));
}

const texts = () => [...host.querySelectorAll("[data-kh-entry]")].map((e) => e.textContent);

describe("line terminal", () => {
  it("changes into a folder with a quote in its name and runs cd with a second command as a plain one", async () => {
    installShell();
    const base = mkdtempSync(join(tmpdir(), "term-"));
    mkdirSync(join(base, "it's"));
    mkdirSync(join(base, "x"));
    act(() => root.render(<LineTerminal folder={base} onClose={() => undefined} />));
    await enter("cd it's");
    expect(commands[0]).toBe("cd 'it'\\''s' && pwd");
    expect(host.querySelector("[data-kh-prompt]")!.textContent).toBe("it's >");
    await enter("cd ../x; echo here");
    expect(commands[1]).toBe("cd ../x; echo here");
    expect(texts()).toContain("here");
    expect(texts().some((t) => /^Exit code 0 in \d+\.\ds$/.test(t ?? ""))).toBe(true);
    expect(host.querySelector("[data-kh-prompt]")!.textContent).toBe("it's >");
    await enter("cd missing-folder");
    expect(texts().some((t) => /missing-folder/.test(t ?? ""))).toBe(true);
  });

  it("stops a running command with Ctrl+C on its read-only input", async () => {
    installShell();
    act(() => root.render(<LineTerminal folder={null} onClose={() => undefined} />));
    await enter("sleep 100", false);
    const input = host.querySelector("input")!;
    await vi.waitFor(() => expect(input.readOnly).toBe(true));
    expect(input.placeholder).toBe("running (Ctrl+C to stop)");
    act(() => void input.dispatchEvent(new KeyboardEvent("keydown", { key: "c", ctrlKey: true, bubbles: true })));
    await vi.waitFor(() => expect(texts()).toContain("Stopped."));
    expect(input.readOnly).toBe(false);
  });

  it("says it needs the desktop app outside the shell", async () => {
    act(() => root.render(<LineTerminal folder={null} onClose={() => undefined} />));
    expect(texts()).toEqual([NEEDS_APP_NOTE]);
    await enter("ls");
    expect(texts()).toEqual([NEEDS_APP_NOTE, "> ls", NEEDS_APP_NOTE]);
  });
});
