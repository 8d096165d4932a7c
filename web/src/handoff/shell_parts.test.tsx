import { act } from "react";
import { createRoot, type Root } from "react-dom/client";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { resetSendHandOffsForTests, setSendHandOffs, stopGeneration } from "../chat/send";
import { useChatStore } from "../chat/store";
import { useRunStore } from "../runs/run_store";
import { emitHandoff } from ".";
import { HandoffStatus } from "./HandoffStatus";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

describe("the shell's hand-off line", () => {
  let host: HTMLDivElement;
  let root: Root;
  beforeEach(() => {
    host = document.createElement("div");
    document.body.appendChild(host);
    root = createRoot(host);
    act(() => root.render(<HandoffStatus />));
  });
  afterEach(() => {
    act(() => root.unmount());
    host.remove();
  });
  const line = () => host.querySelector<HTMLElement>("[data-kh-handoff]");

  it("shows the running phase with its detail and goes away at the end", () => {
    expect(line()).toBeNull();
    act(() => emitHandoff("freeing_vram", "image", "Velto Engine"));
    expect(line()?.dataset.phase).toBe("freeing_vram");
    expect(line()?.textContent).toContain("Velto Engine");
    act(() => emitHandoff("generating", "video"));
    expect(line()?.dataset.phase).toBe("generating");
    expect(line()?.textContent).not.toContain("Velto Engine");
    act(() => emitHandoff("done", "video"));
    expect(line()).toBeNull();
    act(() => emitHandoff("deciding", "image"));
    act(() => emitHandoff("error", "image", "ComfyUI did not start"));
    expect(line()).toBeNull();
  });

  it("does not reach listeners on the window", () => {
    const heard = vi.fn();
    window.addEventListener("kh-vram-handoff", heard);
    act(() => emitHandoff("deciding", "image"));
    window.removeEventListener("kh-vram-handoff", heard);
    act(() => emitHandoff("done", "image"));
    expect(heard).not.toHaveBeenCalled();
  });
});

describe("Stop in the chat view", () => {
  beforeEach(() => {
    resetSendHandOffsForTests();
    useChatStore.setState({ activeConversationId: "c1" });
  });
  afterEach(() => {
    resetSendHandOffsForTests();
    vi.restoreAllMocks();
  });

  it("stops the conversation's renders, also when stopping the agent fails, and still aborts its runs", () => {
    const abort = vi.spyOn(useRunStore.getState(), "abortConversation");
    const stopRender = vi.fn(() => {
      throw new Error("render queue gone");
    });
    setSendHandOffs({
      stopAgent: () => {
        throw new Error("agent gone");
      },
      stopRender,
    });
    stopGeneration();
    expect(stopRender).toHaveBeenCalledWith("c1");
    expect(abort).toHaveBeenCalledWith("c1");
  });
});
