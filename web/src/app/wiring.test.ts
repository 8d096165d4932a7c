import { afterEach, describe, expect, it, vi } from "vitest";
import { useChatStore } from "../chat/store";
import { useModelStore, type ModelRecord } from "../models";
import { useCreateStore } from "../create/create_store";
import { useCloudAccountStore } from "../stores/cloud_account_store";
import { useSettingsStore } from "../stores/settings_store";
import "./wiring";
import { goHome, takeComposerNewChat } from "./actions";
import { startModeWatch } from "./services/mode_watch";
import { handleShortcutKey } from "./shell/use_shortcuts";
import { useUiStore } from "../stores/ui_store";

const row = (name: string, provider: string, type: ModelRecord["type"] = "text"): ModelRecord => ({ name, model: name.split("::").pop()!, size: 0, type, provider, providerName: provider }) as ModelRecord;

afterEach(() => {
  useCloudAccountStore.getState().setSignedOut();
  useSettingsStore.getState().updateSettings({ appMode: "local" });
});

describe("the shell with the real model store", () => {
  it("switches to the last cloud model on entering cloud mode and back to the last local one on leaving", async () => {
    useModelStore.setState({
      models: [row("llama3:8b", "ollama"), row("re-durer::big", "re-durer"), row("sdxl", "comfyui", "image")],
      activeModel: "llama3:8b",
      lastLocalModel: "llama3:8b",
      lastCloudModel: "re-durer::big",
    });
    useCloudAccountStore.getState().setSignedIn({ id: "u1", email: "u@example.test" });
    const stop = startModeWatch();
    useSettingsStore.getState().updateSettings({ appMode: "cloud" });
    await vi.waitFor(() => expect(useModelStore.getState().activeModel).toBe("re-durer::big"));
    useSettingsStore.getState().updateSettings({ appMode: "local" });
    await vi.waitFor(() => expect(useModelStore.getState().activeModel).toBe("llama3:8b"));
    expect(useUiStore.getState().pendingCloudModel).toBeNull();
    stop();
  });
});

describe("the Create lane with the real Create store", () => {
  it("follows the mode, and stays local in cloud mode without account access", () => {
    const stop = startModeWatch();
    const backend = () => useCreateStore.getState().backend;
    useSettingsStore.getState().updateSettings({ appMode: "cloud" });
    expect(backend()).toBe("local");
    useCloudAccountStore.getState().setSignedIn({ id: "u1", email: "u@example.test" });
    expect(backend()).toBe("cloud");
    useSettingsStore.getState().updateSettings({ appMode: "local" });
    expect(backend()).toBe("local");
    stop();
  });
});

describe("Ctrl+N with the real conversation store", () => {
  const ctrlN = (target: HTMLElement) => {
    target.addEventListener("keydown", handleShortcutKey, { once: true });
    target.dispatchEvent(new KeyboardEvent("keydown", { key: "n", ctrlKey: true, bubbles: true, cancelable: true }));
  };

  it("starts a conversation with the active model and the persona's prompt, only when a model is active", () => {
    useModelStore.setState({ activeModel: null });
    const before = useChatStore.getState().conversations.length;
    ctrlN(document.body);
    expect(useChatStore.getState().conversations.length).toBe(before);

    useModelStore.setState({ activeModel: "llama3:8b" });
    const settings = useSettingsStore.getState();
    settings.updateSettings({ personasEnabled: true });
    const persona = settings.personas[0];
    settings.setActivePersona(persona.id);
    useUiStore.getState().setView("settings");
    const composer = document.createElement("textarea");
    composer.setAttribute("data-kh-composer", "");
    document.body.appendChild(composer);
    ctrlN(composer);
    const created = useChatStore.getState().getActiveConversation()!;
    expect(created.model).toBe("llama3:8b");
    expect(JSON.stringify(created)).toContain(persona.prompt.slice(0, 40));
    expect(useUiStore.getState().currentView).toBe("chat");
    expect(takeComposerNewChat()).toBe(true);
    expect(takeComposerNewChat()).toBe(false);

    goHome();
    expect(useChatStore.getState().activeConversationId).toBeNull();
    composer.remove();
    settings.updateSettings({ personasEnabled: false });
  });
});
