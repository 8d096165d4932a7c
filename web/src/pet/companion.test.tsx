import { act } from "react";
import { createRoot, type Root } from "react-dom/client";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { useChatStore } from "../chat/store";
import { useUiStore } from "../stores/ui_store";
import { Companion, NO_COMPANION_TEXT, SUMMON_TEXT } from "./Companion";
import { COMPANION_CHAT_KEY, PET_EVENTS } from "./frames";
import { useModelStore } from "../models";
import { handleStudioMessage } from "../studio/StudioHost";
import { QuipBrain } from "./quip_brain";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

let host: HTMLDivElement;
let root: Root;
beforeEach(() => {
  localStorage.clear();
  host = document.createElement("div");
  document.body.appendChild(host);
  root = createRoot(host);
  useUiStore.setState({ currentView: "chat" });
  useChatStore.setState({ conversations: [{ id: "c1", messages: [] } as never, { id: "c2", messages: [] } as never], activeConversationId: "c1" });
});
afterEach(() => {
  act(() => root.unmount());
  host.remove();
});

const fire = (name: string, detail?: unknown) => act(() => void window.dispatchEvent(new CustomEvent(name, { detail })));

describe("the chat companion", () => {
  it("sits in the active chat on summon, shows only there, and goes home when that chat is deleted", () => {
    act(() => root.render(<Companion dialogOpen={false} brain={new QuipBrain()} />));
    fire(PET_EVENTS.persona);
    expect(host.textContent).toBe(NO_COMPANION_TEXT);
    fire(PET_EVENTS.summon);
    expect(localStorage.getItem(COMPANION_CHAT_KEY)).toBe("c1");
    expect(host.textContent).toContain(SUMMON_TEXT);
    act(() => useChatStore.setState({ activeConversationId: "c2" }));
    expect(host.querySelector("[data-velto-companion]")).toBeNull();
    act(() => useChatStore.setState({ activeConversationId: "c1" }));
    expect(host.querySelector("[data-velto-companion]")).not.toBeNull();
    act(() => useChatStore.setState({ conversations: [{ id: "c2", messages: [] } as never], activeConversationId: "c2" }));
    expect(localStorage.getItem(COMPANION_CHAT_KEY)).toBeNull();
  });

  it("opens the persona menu in its own chat and asks to be summoned in another", () => {
    localStorage.setItem(COMPANION_CHAT_KEY, "c2");
    act(() => root.render(<Companion dialogOpen={false} brain={new QuipBrain()} />));
    act(() => useChatStore.setState({ activeConversationId: "c2" }));
    fire(PET_EVENTS.persona);
    expect(host.querySelector('[role="menu"]')?.textContent).toContain("Velto (just himself)");
    act(() => useChatStore.setState({ activeConversationId: "c1" }));
    fire(PET_EVENTS.persona);
    expect(host.textContent).toBe(NO_COMPANION_TEXT);
  });

  it("in the Studio, the host's chat record keeps it seated and its last answer gets a comment", async () => {
    vi.useFakeTimers();
    try {
      // No model: the comment is a quip line, told as a joke.
      useModelStore.setState({ activeModel: null });
      const quips = { generic: { buddy: ["Nice one."], deadpan: ["Nice one."], menace: ["Nice one."] } };
      vi.stubGlobal("fetch", vi.fn(async () => new Response(JSON.stringify(quips), { status: 200 })));
      useUiStore.setState({ currentView: "studio" });
      act(() => root.render(<Companion dialogOpen={false} brain={new QuipBrain(() => 0.5)} />));
      fire(PET_EVENTS.summon, { ext: true });
      expect(localStorage.getItem(COMPANION_CHAT_KEY)).toBe("studio");
      await act(async () => void vi.advanceTimersByTime(7000));
      // The Studio page's chat changes, through the host as it hears the frame.
      const messages = [
        { role: "user", content: "Write me a haiku about tea" },
        { role: "assistant", content: "Steam curls from the cup" },
      ];
      act(() => handleStudioMessage({ type: "velto-ext-chat", messages }, { auth() {}, theme() {} }));
      expect(localStorage.getItem(COMPANION_CHAT_KEY)).toBe("studio");
      await act(async () => void (await vi.advanceTimersByTimeAsync(2600)));
      expect(host.querySelector("[data-velto-companion]")?.textContent).toContain("JokeNice one.");
      fire(PET_EVENTS.persona, { ext: true });
      expect(host.querySelector('[role="menu"]')).not.toBeNull();
    } finally {
      vi.unstubAllGlobals();
      vi.useRealTimers();
    }
  });
});
