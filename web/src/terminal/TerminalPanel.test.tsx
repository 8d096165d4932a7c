// The panel falls back to the line terminal when the full terminal cannot
// start, with the start error in its note, and the line terminal then works.
import { act } from "react";
import { createRoot, type Root } from "react-dom/client";
import { afterEach, beforeEach, expect, it, vi } from "vitest";
import { resetBridgeForTests } from "../bridge/backend";
import { TerminalPanel } from "./TerminalPanel";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

let host: HTMLDivElement;
let root: Root;
const calls: string[] = [];

beforeEach(() => {
  host = document.createElement("div");
  document.body.appendChild(host);
  root = createRoot(host);
  window.matchMedia ??= ((query: string) => ({ matches: false, media: query, addEventListener() {}, removeEventListener() {}, addListener() {}, removeListener() {} })) as never;
  (window as unknown as Record<string, unknown>).__VELTO_SHELL__ = {
    label: "main",
    listen: async () => () => {},
    invoke: async (cmd: string, args: { command?: string }) => {
      calls.push(cmd);
      if (cmd === "pty_open") throw "Too many terminals are open. Close one first.";
      if (cmd === "shell_execute") return { stdout: "/work/it's\n", stderr: "", exitCode: 0, timedOut: false, cancelled: false, ran: args.command };
      return null;
    },
  };
  resetBridgeForTests();
});
afterEach(() => {
  act(() => root.unmount());
  host.remove();
  delete (window as unknown as Record<string, unknown>).__VELTO_SHELL__;
});

it("falls back with the start error and the line terminal changes folder", async () => {
  act(() => root.render(<TerminalPanel folder={null} onClose={() => undefined} />));
  await vi.waitFor(() =>
    expect(host.textContent).toContain(
      "The full terminal could not start (Too many terminals are open. Close one first.). Using the simple terminal instead.",
    ),
  );
  expect(calls).toEqual(["pty_open"]);
  const input = host.querySelector("input")!;
  const setter = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value")!.set!;
  act(() => {
    setter.call(input, "cd it's");
    input.dispatchEvent(new Event("input", { bubbles: true }));
  });
  act(() => void input.dispatchEvent(new KeyboardEvent("keydown", { key: "Enter", bubbles: true })));
  await vi.waitFor(() => expect(host.querySelector("[data-kh-prompt]")!.textContent).toBe("it's >"));
});
