import { act } from "react";
import { createRoot, type Root } from "react-dom/client";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { resetBridgeForTests } from "../../bridge/backend";
import { installFakeShell, type FakeShell, type Handler } from "../../bridge/test_shell";
import { RUNTIME_DEFAULTS, useComputerUseStore, type ComputerPrompt } from "../computer_store";
import { askChatQuestion, askPrompt, resetControlForTests } from "../executor_control";
import { resetExecutorState } from "../executor_state";
import { ComputerCallExtras, ComputerChatNotes, ComputerQuestionSlot } from "./ChatParts";
import { ComputerOverlay, SURFACE_ATTRIBUTE } from "./ComputerOverlay";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

let host: HTMLDivElement;
let root: Root;
let shell: FakeShell | null = null;

const store = () => useComputerUseStore.getState();
const settle = () =>
  act(async () => {
    for (let i = 0; i < 5; i += 1) await new Promise((resolve) => setTimeout(resolve, 0));
  });
// The panel and the pause dialog stand in the body, beside the App's root.
const text = () => document.body.textContent ?? "";
const button = (name: string) => [...document.body.querySelectorAll("button")].find((item) => item.textContent?.trim() === name) as HTMLButtonElement;
const calls = (cmd: string) => shell?.calls.filter((call) => call.cmd === cmd) ?? [];

function install(handlers: Record<string, Handler>) {
  shell = installFakeShell({
    computer_surface: () => ({ ok: true, mode: "window", glow: false, glass: false, corner: "top_right" }),
    computer_stop: () => ({ ok: true, session: null }),
    ...handlers,
  });
}

async function render(node: React.ReactNode) {
  await act(async () => root.render(node));
  await settle();
}

beforeEach(() => {
  resetBridgeForTests();
  resetControlForTests();
  resetExecutorState();
  useComputerUseStore.setState({ ...RUNTIME_DEFAULTS, enabled: true, alwaysAllowed: [] });
  host = document.createElement("div");
  document.body.appendChild(host);
  root = createRoot(host);
});

afterEach(() => {
  act(() => root.unmount());
  host.remove();
  shell?.uninstall();
  shell = null;
});

describe("the overlay's loops and events", () => {
  it("asks for the panel while busy and, in a window that does not shrink, shows the control bar", async () => {
    install({});
    await render(<ComputerOverlay />);
    expect(calls("computer_surface")).toHaveLength(0);
    act(() => store().patch({ working: true, session: "s1", stopShortcut: "Ctrl+Alt+Esc", pauseShortcut: null }));
    await settle();
    expect(calls("computer_surface")[0].args).toMatchObject({ mode: "panel", active: true, focus: false, still: false });
    expect(store().shrinks).toBe(false);
    expect(document.documentElement.getAttribute(SURFACE_ATTRIBUTE)).toBe("window");
    await act(async () => new Promise((resolve) => setTimeout(resolve, 600)));
    expect(host.querySelector('[data-testid="computer-control-bar"]')).not.toBeNull();
    expect(text()).toContain("Supervised: you confirm every action. Press Ctrl+Alt+Esc anywhere to stop.");
  });

  it("records a stop event without a reason as the user's, and a pause event as paused", async () => {
    install({});
    await render(<ComputerOverlay />);
    act(() => shell?.emit("computer://paused", {}));
    expect(store().paused).toBe(true);
    act(() => shell?.emit("computer://stopped", {}));
    expect(store().stopped).toMatchObject({ reason: "user", message: "The user stopped computer control." });
  });

  it("shows the panel in its corner, and Pause stops when the session does not pause", async () => {
    install({ computer_pause: () => ({ ok: true, paused: false }), computer_surface: () => ({ ok: true, mode: "panel", glass: false, corner: "bottom_left" }) });
    await render(<ComputerOverlay />);
    act(() => store().patch({ surface: "panel", corner: "bottom_left", working: true, pauseShortcut: "Ctrl+Alt+Space", stopShortcut: "Ctrl+Alt+Esc" }));
    await settle();
    const panel = document.querySelector('[data-testid="computer-panel"]');
    expect(panel?.getAttribute("data-corner")).toBe("bottom_left");
    expect(text()).toContain("Pause Ctrl+Alt+Space · Stop Ctrl+Alt+Esc");
    expect(text()).toContain("Nothing was done on the screen yet.");
    await act(async () => button("Pause").click());
    await settle();
    expect(store().stopped?.reason).toBe("user");
    expect(calls("computer_stop")).toHaveLength(1);
  });

  it("moves the panel with the grip: a short drag is a press, a long drag picks the corner", async () => {
    install({
      computer_surface: () => ({ ok: true, mode: "panel", glass: false }),
      computer_surface_corner: (args) => ({ ok: true, mode: "panel", corner: args.corner ?? "bottom_right", glow: false, glass: false }),
    });
    await render(<ComputerOverlay />);
    act(() => store().patch({ surface: "panel", corner: "top_right", working: true }));
    await settle();
    const grip = document.querySelector('[data-testid="computer-grip"]') as HTMLButtonElement;
    const drag = async (dx: number, dy: number) => {
      await act(async () => {
        grip.dispatchEvent(new PointerEvent("pointerdown", { bubbles: true, clientX: 100, clientY: 100 }));
        grip.dispatchEvent(new PointerEvent("pointerup", { bubbles: true, clientX: 100 + dx, clientY: 100 + dy }));
      });
      await settle();
    };
    await drag(10, 0);
    expect(calls("computer_surface_corner").at(-1)?.args).toEqual({});
    act(() => store().patch({ corner: "top_right" }));
    await drag(0, 30);
    expect(calls("computer_surface_corner").at(-1)?.args).toEqual({ corner: "bottom_right" });
    expect(store().corner).toBe("bottom_right");
  });
});

describe("prompt cards and the pause dialog", () => {
  const app = { key: "org.gnome.texteditor", name: "Text Editor", exe: "/usr/bin/gnome-text-editor", bundleId: null };

  it("focuses Deny first, Escape denies, and the card falls back to the bottom without a chat slot", async () => {
    install({});
    await render(<ComputerOverlay />);
    let answer: Promise<string> = Promise.resolve("");
    act(() => {
      answer = askPrompt({ kind: "app", app }, "deny");
    });
    await settle();
    expect(host.querySelector('[data-testid="computer-prompt-fallback"]')).not.toBeNull();
    expect(text()).toContain("Allow Velto AI to control Text Editor?");
    expect(text()).toContain("/usr/bin/gnome-text-editor");
    expect(document.activeElement?.textContent).toBe("Deny");
    await act(async () => document.activeElement?.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape", bubbles: true })));
    expect(await answer).toBe("deny");
  });

  it("shows the card in the chat slot when one is registered, with the red reason of a sensitive confirmation", async () => {
    install({});
    await render(
      <>
        <ComputerQuestionSlot />
        <ComputerOverlay />
      </>,
    );
    let answer: Promise<boolean> = Promise.resolve(false);
    act(() => {
      answer = askPrompt({ kind: "confirm", app, description: "Click at 500, 300 in Text Editor", reason: "This confirms a dialog.", sensitive: true } as Omit<Extract<ComputerPrompt, { kind: "confirm" }>, "id">, false);
    });
    await settle();
    expect(host.querySelector('[data-testid="computer-prompt-fallback"]')).toBeNull();
    expect(host.querySelector('[data-testid="computer-prompt-slot"]')).not.toBeNull();
    expect(host.querySelector('[data-testid="confirm-reason"]')?.textContent).toBe("This confirms a dialog.");
    expect(text()).toContain("Velto AI asks before anything that sends, buys, deletes or changes permissions, also in an autonomous session.");
    await act(async () => button("Confirm").click());
    expect(await answer).toBe(true);
  });

  it("the pause dialog focuses Take over, Escape takes over, and continue sends the instruction", async () => {
    install({ computer_takeover_answer: () => ({ ok: true, paused: false, session: null }) });
    await render(<ComputerOverlay />);
    act(() => store().patch({ paused: true, pauseAsked: true }));
    await settle();
    expect(text()).toContain("You asked Velto AI to wait. Velto AI does nothing until you choose.");
    expect(document.activeElement?.textContent).toBe("Take over");
    await act(async () => document.activeElement?.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape", bubbles: true })));
    await settle();
    expect(calls("computer_takeover_answer").at(-1)?.args).toEqual({ continue: false });
    expect(store().paused).toBe(false);
  });
});

describe("notes above the chat input", () => {
  it("shows the stop note until it is dismissed", async () => {
    install({});
    await render(<ComputerChatNotes />);
    act(() => store().patch({ stopped: { reason: "user", message: "The user stopped computer control.", runToken: "r", time: Date.now(), dismissed: false } }));
    expect(text()).toContain("Computer control stopped. The user stopped computer control.");
    await act(async () => button("Dismiss").click());
    expect(host.querySelector('[data-testid="computer-stop-note"]')).toBeNull();
  });
});

describe("the chat question's place", () => {
  const ASK = "Allow computer control in this chat?";
  // Where the card stands: under the asking call, in the chat view's slot, at the bottom of the window, or in the panel.
  const placeOf = (): string[] =>
    [...document.querySelectorAll('[data-testid="computer-chat-ask"]')].map((card) =>
      card.closest("#call") ? "call" : card.closest('[data-testid="computer-prompt-slot"]') ? "slot" : card.closest('[data-testid="computer-prompt-fallback"]') ? "bottom" : card.closest('[data-testid="computer-panel"]') ? "panel" : "elsewhere",
    );
  const scenes = {
    "the asking call and a slot": { call: "call-1", slot: true },
    "another call and a slot": { call: "call-2", slot: true },
    "no call and no slot": { call: null, slot: false },
  } as const;
  it.each([
    ["on screen under its call", "the asking call and a slot", false, "window", ["call"]],
    ["its call not on screen: the chat view's place for questions", "another call and a slot", false, "window", ["slot"]],
    ["nothing in the chat view: the bottom of the window", "no call and no slot", false, "window", ["bottom"]],
    ["voice mode, even with its call on screen", "the asking call and a slot", true, "window", ["slot"]],
    ["the window turned into the panel", "the asking call and a slot", false, "panel", ["panel"]],
  ] as const)("%s", async (_name, sceneName, voice, surface, expected) => {
    const scene = scenes[sceneName];
    install({ computer_surface: () => ({ ok: true, mode: surface, glass: false, corner: "top_right" }) });
    await render(
      <>
        {scene.slot && <ComputerQuestionSlot />}
        {scene.call && (
          <div id="call">
            <ComputerCallExtras callId={scene.call} toolName="computer_task" status="running" />
          </div>
        )}
        <ComputerOverlay />
      </>,
    );
    if (surface === "panel") act(() => store().patch({ surface: "panel", working: true }));
    let allowed: Promise<boolean> = Promise.resolve(false);
    act(() => {
      allowed = askChatQuestion({ chatKey: "c1", conversationId: "c1", runToken: "r1", callId: "call-1", voice });
    });
    await settle();
    expect(placeOf()).toEqual(expected);
    expect(text()).toContain(ASK);
    await act(async () => button("Allow").click());
    expect(await allowed).toBe(true);
    await settle();
    expect(placeOf()).toEqual([]);
  });

  it("moves to the bottom of the window when the asking call leaves the screen", async () => {
    install({});
    await render(
      <>
        <div id="call">
          <ComputerCallExtras callId="call-1" toolName="computer_use" status="running" />
        </div>
        <ComputerOverlay />
      </>,
    );
    let allowed: Promise<boolean> = Promise.resolve(true);
    act(() => {
      allowed = askChatQuestion({ chatKey: "c1", conversationId: "c1", runToken: "r1", callId: "call-1", voice: false });
    });
    await settle();
    expect(placeOf()).toEqual(["call"]);
    await render(<ComputerOverlay />);
    expect(placeOf()).toEqual(["bottom"]);
    await act(async () => button("Deny").click());
    expect(await allowed).toBe(false);
  });
});
