import { beforeEach, describe, expect, it } from "vitest";
import { COMPUTER_KEY, loadComputer, useComputerUseStore } from "./computer_store";

beforeEach(() => {
  localStorage.clear();
  useComputerUseStore.setState({ ...loadComputer(undefined), session: null });
});

describe("loading stored computer choices", () => {
  it.each([
    { stored: undefined, loaded: { enabled: false, alwaysAllowed: [], executorModel: null, screenInput: "auto" } },
    { stored: { enabled: "true", executorModel: "  ", screenInput: "video" }, loaded: { enabled: false, executorModel: null, screenInput: "auto" } },
    { stored: { enabled: 1, executorModel: 7, screenInput: "list" }, loaded: { enabled: false, executorModel: null, screenInput: "list" } },
    { stored: { enabled: true, executorModel: "ollama::holo1.5:7b", screenInput: "picture" }, loaded: { enabled: true, executorModel: "ollama::holo1.5:7b", screenInput: "picture" } },
    {
      stored: {
        alwaysAllowed: [
          { key: " Firefox ", name: " Web " },
          { key: "", name: "Nothing" },
          { name: "No key" },
          "gedit",
          { key: "gedit" },
          { key: "FIREFOX", name: "Browser" },
        ],
      },
      loaded: {
        alwaysAllowed: [
          { key: "firefox", name: "Browser" },
          { key: "gedit", name: "gedit" },
        ],
      },
    },
  ])("$stored", ({ stored, loaded }) => expect(loadComputer(stored)).toMatchObject(loaded));
});

describe("computer store", () => {
  it("keeps the four choices only and reads them back after a restart", async () => {
    const store = useComputerUseStore.getState();
    store.setEnabled(true);
    store.addAlwaysAllowed({ key: "Gedit", name: "Text Editor" });
    store.addAlwaysAllowed({ key: "calc" });
    store.setExecutorModel("ollama::qwen2.5vl:7b");
    store.setSession("s-1");
    const saved = JSON.parse(localStorage.getItem(COMPUTER_KEY)!);
    expect(saved).toEqual({
      version: 1,
      state: {
        enabled: true,
        alwaysAllowed: [
          { key: "calc", name: "calc" },
          { key: "gedit", name: "Text Editor" },
        ],
        executorModel: "ollama::qwen2.5vl:7b",
        screenInput: "auto",
      },
    });
    // A fresh page: the defaults in memory, the stored choices on disk.
    useComputerUseStore.setState({ ...loadComputer(undefined), session: "s-1" });
    localStorage.setItem(COMPUTER_KEY, JSON.stringify(saved));
    await useComputerUseStore.persist.rehydrate();
    expect(useComputerUseStore.getState()).toMatchObject({ enabled: true, executorModel: "ollama::qwen2.5vl:7b", session: "s-1" });
    useComputerUseStore.getState().removeAlwaysAllowed(" GEDIT ");
    expect(useComputerUseStore.getState().alwaysAllowed).toEqual([{ key: "calc", name: "calc" }]);
    useComputerUseStore.getState().setExecutorModel(" ");
    expect(useComputerUseStore.getState().executorModel).toBeNull();
  });
});
