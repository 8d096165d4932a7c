// For tests: a desktop whose computer commands answer from a script. Every
// command has a plain default answer; a test queues answers per command
// (a value or a function of the arguments), and reads every call back.
import { resetBridgeForTests } from "../bridge/backend";
import { installFakeShell, type FakeShell, type Handler } from "../bridge/test_shell";
import { RUNTIME_DEFAULTS, useComputerUseStore } from "./computer_store";
import { resetControlForTests } from "./executor_control";
import { resetExecutorForTests, setExecutorSleep, type ComputerRun } from "./executor";
import { resetExecutorState } from "./executor_state";
import { resetFramesForTests, setShotAddressMaker } from "./frames";

type Answer = unknown | ((args: Record<string, unknown>) => unknown);

export const TINY_IMAGE = "aGVsbG8gd29ybGQ="; // 11 bytes
export const LOOK_A = `${"8".repeat(576)}:0000000000000001`;

export function window(id: number, app: { key: string; name: string }, extra: Record<string, unknown> = {}) {
  return { id, app, title: `${app.name} window`, minimized: false, isSelf: false, verdict: "allowed", foreground: false, ...extra };
}

export const EDITOR = window(11, { key: "gedit", name: "Text Editor" }, { foreground: true });

export function screenReply(frameId: number, extra: Record<string, unknown> = {}) {
  return {
    ok: true,
    frameId,
    monitor: { id: 1 },
    width: 1280,
    height: 800,
    cursor: [500, 500],
    foreground: EDITOR,
    hiddenAreas: 0,
    covered: [],
    look: LOOK_A,
    mime: "image/jpeg",
    image: TINY_IMAGE,
    ...extra,
  };
}

export const refusal = (code: string, message: string, extra: Record<string, unknown> = {}) => ({ ok: false, refusal: { code, message, ...extra } });

export interface ScriptedDesk {
  shell: FakeShell;
  queue(cmd: string, ...answers: Answer[]): void;
  calls(cmd: string): Record<string, unknown>[];
  /** Replaces a command's default answer. */
  answer(cmd: string, value: Answer): void;
}

export function scriptedDesk(): ScriptedDesk {
  let frame = 0;
  const defaults: Record<string, Answer> = {
    computer_chat_ask: { ok: true, allowed: true },
    computer_chat_answer: (args: Record<string, unknown>) => ({ ok: true, allowed: args.allow }),
    computer_session_begin: { ok: true, session: { id: "s1" }, stopShortcut: "Ctrl+Alt+Esc", pauseShortcut: "Ctrl+Alt+P" },
    computer_session_end: { ok: true, ended: true },
    computer_session_allow_app: { ok: true, session: { id: "s1" } },
    computer_session_revoke_app: { ok: true, session: { id: "s1" } },
    computer_session_set_autonomous: { ok: true, session: { id: "s1" } },
    computer_screen: () => screenReply(++frame),
    computer_windows: { ok: true, windows: [EDITOR], foreground: EDITOR },
    computer_tree: { ok: true, window: EDITOR, nodes: [], dropped: 0, passwordFocused: false, warnings: [] },
    computer_action: { ok: true, performed: "Done.", app: EDITOR.app },
    computer_pause: { ok: true, paused: true },
    computer_takeover_answer: { ok: true, paused: false },
    computer_stop: { ok: true, session: null },
    computer_request_attention: { ok: true },
    computer_permission_request: { ok: true, permissions: {} },
    log_write: null,
  };
  const queued = new Map<string, Answer[]>();
  const handlers: Record<string, Handler> = {};
  const respond = (value: Answer, args: Record<string, unknown>) => (typeof value === "function" ? (value as (a: Record<string, unknown>) => unknown)(args) : value);
  for (const cmd of Object.keys(defaults)) {
    handlers[cmd] = (args) => {
      const next = queued.get(cmd)?.shift();
      return respond(next !== undefined ? next : defaults[cmd], args);
    };
  }
  resetBridgeForTests();
  const shell = installFakeShell(handlers);
  return {
    shell,
    queue: (cmd, ...answers) => queued.set(cmd, [...(queued.get(cmd) ?? []), ...answers]),
    calls: (cmd) => shell.calls.filter((call) => call.cmd === cmd).map((call) => call.args),
    answer: (cmd, value) => {
      defaults[cmd] = value;
    },
  };
}

/** A clean page: executor, prompts, frames and the store's runtime part back to the start; computer control on. */
export function freshExecutor(): void {
  resetExecutorForTests();
  resetExecutorState();
  resetControlForTests();
  resetFramesForTests();
  setShotAddressMaker({ make: (_data, mime) => `blob:${mime}`, release: () => undefined });
  setExecutorSleep(async () => undefined);
  useComputerUseStore.setState({ ...RUNTIME_DEFAULTS, enabled: true, alwaysAllowed: [], executorModel: null, screenInput: "auto" });
}

let runs = 0;
export function newRun(extra: Partial<ComputerRun> = {}): ComputerRun {
  runs += 1;
  return { token: `run-${runs}`, conversationId: "conv-1", callId: `call-${runs}`, ...extra };
}
