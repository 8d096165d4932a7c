// The train tab on this machine against scripted trainer answers: the failure
// roads (asking, setting up), the setup's folder line, and the ready controls
// with the card advice.
import { act } from "react";
import { createRoot, type Root } from "react-dom/client";
import { afterAll, afterEach, beforeAll, beforeEach, expect, it } from "vitest";
import { resetMachineFigures } from "../../backends/ollama/machine";
import { installFakeShell, type FakeShell } from "../../bridge/test_shell";
import { resetCreateStoreForTests, useCreateStore } from "../create_store";
import { CharacterTrainTab } from "./CharacterTrainTab";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

let shell: FakeShell;
let host: HTMLDivElement;
let root: Root;

const status = (patch: Record<string, unknown>) => ({
  envReady: true,
  basesReady: true,
  missingBases: [],
  root: "/home/u/.local/share/velto-ai/musubi",
  customized: false,
  suggestedRoot: null,
  install: { status: "idle", logs: [] },
  ...patch,
});

async function settle(check: () => boolean) {
  for (let i = 0; i < 50 && !check(); i += 1) await act(() => new Promise((r) => setTimeout(r, 10)));
  expect(check()).toBe(true);
}
const text = () => host.textContent ?? "";
const button = (label: string) => [...host.querySelectorAll("button")].find((b) => b.textContent === label)!;

beforeAll(() => {
  shell = installFakeShell();
});
afterAll(() => shell.uninstall());
beforeEach(() => {
  resetCreateStoreForTests();
  resetMachineFigures();
  useCreateStore.setState({ cloudOp: "character", characterTab: "train" });
  shell.calls.length = 0;
  shell.handlers = { detect_gpus: () => [{ memory_mib: 10240 }] };
  host = document.createElement("div");
  document.body.appendChild(host);
  root = createRoot(host);
});
afterEach(() => {
  act(() => root.unmount());
  host.remove();
});

it("says so when the trainer cannot be asked", async () => {
  shell.handlers.character_trainer_status = () => {
    throw "character_trainer_status is not available in this version yet.";
  };
  act(() => root.render(<CharacterTrainTab />));
  expect(text()).toContain("Checking the local trainer…");
  await settle(() => text().includes("The trainer could not be asked whether it is ready. Restart the app and try again."));
});

it("offers the setup with the folder line, and shows why it could not start", async () => {
  shell.handlers.character_trainer_status = () => status({ envReady: false });
  shell.handlers.install_character_trainer = () => {
    throw "install_character_trainer is not available in this version yet.";
  };
  act(() => root.render(<CharacterTrainTab />));
  await settle(() => text().includes("Trains fully on your GPU. One time setup, about 3 GB."));
  expect(host.querySelector("input")?.placeholder).toBe("e.g. /mnt/data/Velto AI Trainer");
  expect(text()).toContain("Installs to your app data folder by default. Set a path above to use another drive.");
  await act(async () => button("Set up trainer").click());
  await settle(() => text().includes("install_character_trainer is not available in this version yet."));
  expect(shell.calls.find((c) => c.cmd === "install_character_trainer")?.args).toEqual({ installPath: null });
  expect(button("Set up trainer").disabled).toBe(false);
});

it("shows the ready controls with the advice for a 10 GB card", async () => {
  shell.handlers.character_trainer_status = () => status({});
  useCreateStore.setState({ trainImages: [{ name: "a.png", url: "blob:a" }] });
  act(() => root.render(<CharacterTrainTab />));
  await settle(() => text().includes("Normal training needs 11 GB"));
  expect(text()).toContain("This card has 10 GB. Normal training needs 11 GB, Low VRAM is made for cards like this one.");
  expect(text()).toContain("1/100 photos, need at least 4");
  expect(host.querySelector("input")?.placeholder).toBe("Trigger word, e.g. zelvora");
  await act(async () => button("Use Low VRAM").click());
  expect(useCreateStore.getState().trainVramPreset).toBe("low-vram");
  expect(text()).toContain("Low VRAM trains at 512 px");
  expect(text()).not.toContain("Normal training needs");
});
