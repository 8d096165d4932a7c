import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { useSettingsStore } from "../stores/settings_store";
import { useCloudAccountStore } from "../stores/cloud_account_store";
import { staleBannerText } from "./logic/banners";
import { reconcileActiveModel, type ReconcileInput } from "./logic/mode_rules";
import { visibleNavItems } from "./logic/nav";
import { filterPalette, paletteEntries, type PaletteActions } from "./logic/palette";
import { handleShortcutKey } from "./shell/use_shortcuts";
import { COMMAND_PALETTE_EVENT } from "./events";
import { startModeWatch } from "./services/mode_watch";
import { useUiStore } from "../stores/ui_store";

const noop = () => {};
const actions: PaletteActions = {
  newConversation: noop,
  focusChatInput: noop,
  exportChat: noop,
  goTo: noop,
  openCompare: noop,
  toggleSidebar: noop,
  toggleTheme: noop,
  useModel: noop,
  showShortcuts: noop,
  quit: noop,
};

const labels = (query: string, inShell = true, mode: "local" | "cloud" = "local") =>
  filterPalette(paletteEntries({ mode, inShell, models: [], activeModel: null, query }, actions), query).map((entry) => entry.label);

describe("command palette matching", () => {
  it("ranks a label that starts with the term above labels that only contain it", () => {
    const found = labels("set");
    expect(found[0]).toBe("Settings");
    expect(found).not.toContain("Chat");
  });

  it.each([
    ["", false],
    ["   ", false],
    ["quit", true],
    ["q", true],
  ])("query %j lists the quit entry: %s", (query, listed) => {
    expect(labels(query).includes("Quit Velto AI")).toBe(listed);
  });

  it("offers no quit entry outside the desktop shell", () => {
    expect(labels("quit", false)).not.toContain("Quit Velto AI");
  });

  it("needs every term to match and sums their scores", () => {
    expect(labels("toggle mode")).toEqual(["Toggle dark/light mode"]);
    expect(labels("chat markdown")).toEqual(["Export chat as Markdown"]);
  });

  it("matches the group name at the lowest score and hides local views in cloud mode", () => {
    expect(labels("go to", true, "cloud")).not.toContain("Models");
    expect(labels("go to", true, "local")).toContain("Models");
  });

  it("lists every model but the active one, and only cloud models in cloud mode", () => {
    const models = [
      { name: "llama3:8b", label: "llama3:8b", cloud: false },
      { name: "re-durer::big", label: "big", cloud: true, mark: "unfiltered" },
    ];
    const local = paletteEntries({ mode: "local", inShell: true, models, activeModel: "llama3:8b", query: "" }, actions);
    expect(local.filter((entry) => entry.group === "Models").map((entry) => entry.label)).toEqual(["Use big"]);
    const cloud = paletteEntries({ mode: "cloud", inShell: true, models, activeModel: null, query: "" }, actions);
    expect(cloud.filter((entry) => entry.group === "Models").map((entry) => [entry.label, entry.mark])).toEqual([["Use big", "unfiltered"]]);
  });
});

describe("shortcut routing", () => {
  let opened = 0;
  const onOpen = () => (opened += 1);
  beforeEach(() => {
    opened = 0;
    window.addEventListener(COMMAND_PALETTE_EVENT, onOpen);
  });
  afterEach(() => {
    window.removeEventListener(COMMAND_PALETTE_EVENT, onOpen);
    document.body.innerHTML = "";
  });

  function press(target: HTMLElement, key: string, init: KeyboardEventInit = {}) {
    const event = new KeyboardEvent("keydown", { key, bubbles: true, cancelable: true, ctrlKey: true, ...init });
    target.addEventListener("keydown", handleShortcutKey, { once: true });
    target.dispatchEvent(event);
    return event;
  }

  it.each([
    ["input", "c", false],
    ["textarea", "v", false],
    ["input", "ArrowLeft", false],
    ["input", "k", true],
    ["div", "k", true],
  ])("in a %s, Ctrl+%s reaches the application: %s", (tag, key, reaches) => {
    const field = document.createElement(tag);
    document.body.appendChild(field);
    const event = press(field, key);
    expect(event.defaultPrevented).toBe(reaches);
    expect(opened).toBe(reaches && key === "k" ? 1 : 0);
  });

  it("leaves a plain key in a field alone", () => {
    const field = document.createElement("textarea");
    document.body.appendChild(field);
    expect(press(field, "k", { ctrlKey: false }).defaultPrevented).toBe(false);
    expect(opened).toBe(0);
  });
});

describe("active-model reconciliation", () => {
  const rows = [
    { name: "llama3:8b", provider: "ollama" },
    { name: "sdxl.safetensors", provider: "comfyui", type: "image" },
    { name: "re-durer::cloud-a", provider: "re-durer" },
    { name: "re-durer::cloud-b", provider: "re-durer" },
    { name: "openai::qwen", provider: "openai", installed: false },
    { name: "openai::mistral", provider: "openai" },
  ];
  const base: ReconcileInput = { mode: "local", models: rows, activeModel: null, lastLocalModel: null, lastCloudModel: null, pendingCloudModel: null };

  it.each<[string, Partial<ReconcileInput>, string | null, boolean]>([
    ["an empty list leaves the active model alone", { models: [], activeModel: "gone:1b", mode: "cloud" }, "gone:1b", false],
    ["a fitting pending request wins and is consumed", { mode: "cloud", activeModel: "re-durer::cloud-a", pendingCloudModel: "re-durer::cloud-b" }, "re-durer::cloud-b", true],
    ["a pending request that does not fit is ignored", { mode: "local", activeModel: "llama3:8b", pendingCloudModel: "re-durer::cloud-b" }, "llama3:8b", false],
    ["a fitting active model stays", { activeModel: "openai::mistral" }, "openai::mistral", false],
    ["cloud mode takes the last cloud model", { mode: "cloud", activeModel: "llama3:8b", lastCloudModel: "re-durer::cloud-b" }, "re-durer::cloud-b", false],
    ["local mode takes the last local model when listed", { activeModel: "re-durer::cloud-a", lastLocalModel: "openai::mistral" }, "openai::mistral", false],
    ["an unlisted last model falls through to the first installed fitting one", { lastLocalModel: "old:1b" }, "llama3:8b", false],
    ["image models never fit", { models: [rows[1], rows[4]], activeModel: "sdxl.safetensors" }, null, false],
    ["cloud mode picks nothing without a last cloud model", { mode: "cloud", activeModel: "llama3:8b" }, null, false],
  ])("%s", (_, patch, expected, consumed) => {
    const result = reconcileActiveModel({ ...base, ...patch });
    expect(result.activeModel).toBe(expected);
    expect(result.consumedPending).toBe(consumed);
  });
});

describe("stale banner text", () => {
  it.each([
    [["a"], 0, "Ollama 0.20.7 rejects 1 installed model: a"],
    [["a", "b", "c"], 0, "Ollama 0.20.7 rejects 3 installed models: a, b, c"],
    [["a", "b", "c", "d", "e"], 0, "Ollama 0.20.7 rejects 5 installed models: a, b, c, +2 more"],
    [["a", "b", "c", "d", "e"], 2, "Ollama 0.20.7 rejects 5 installed models: a, b, c, +2 more · refreshing 2/5"],
  ])("%j with %i pulling", (names, pulling, text) => {
    expect(staleBannerText(names, pulling)).toBe(text);
  });
});

describe("navigation by mode", () => {
  const ids = (mode: "local" | "cloud", pet = true) => visibleNavItems(mode, pet).map((item) => item.id);

  it("shows the cloud set and the local set", () => {
    expect(ids("cloud")).toEqual(["chat", "create", "studio", "veltites", "compare", "settings", "pet"]);
    expect(ids("local")).toEqual(["chat", "create", "studio", "voice", "compare", "benchmark", "models", "settings", "pet"]);
    expect(ids("local", false)).not.toContain("pet");
  });

  describe("switching modes", () => {
    let stop: () => void = () => {};
    beforeEach(() => {
      useCloudAccountStore.getState().setSignedIn({ id: "u1", email: "u@example.test" });
      useSettingsStore.getState().updateSettings({ appMode: "local" });
      useUiStore.getState().setView("chat");
      stop = startModeWatch();
    });
    afterEach(() => {
      stop();
      useCloudAccountStore.getState().setSignedOut();
      useSettingsStore.getState().updateSettings({ appMode: "local" });
    });

    it.each([
      ["voice", "cloud", "chat"],
      ["models", "cloud", "chat"],
      ["benchmark", "cloud", "chat"],
      ["create", "cloud", "create"],
    ] as const)("from %s into %s mode lands on %s", (view, mode, landing) => {
      useUiStore.getState().setView(view);
      useSettingsStore.getState().updateSettings({ appMode: mode });
      expect(useUiStore.getState().currentView).toBe(landing);
    });

    it("leaving cloud mode from Veltites lands on chat and asks for a model refresh", () => {
      const refresh = vi.fn();
      window.addEventListener("kh-models-refresh", refresh);
      useSettingsStore.getState().updateSettings({ appMode: "cloud" });
      useUiStore.getState().setView("veltites");
      useSettingsStore.getState().updateSettings({ appMode: "local" });
      window.removeEventListener("kh-models-refresh", refresh);
      expect(useUiStore.getState().currentView).toBe("chat");
      expect(refresh).toHaveBeenCalledTimes(1);
    });

    it("cloud mode without account access counts as local", () => {
      useCloudAccountStore.getState().setSignedOut();
      useUiStore.getState().setView("voice");
      useSettingsStore.getState().updateSettings({ appMode: "cloud" });
      expect(useUiStore.getState().currentView).toBe("voice");
    });
  });
});
