// The use tab's local characters against a scripted backend: selecting one
// (its LoRA on, other characters off, the fitting model), and deleting one
// to the Trash, or the "Delete failed" dialog.
import { act } from "react";
import { createRoot, type Root } from "react-dom/client";
import { afterAll, afterEach, beforeAll, beforeEach, expect, it } from "vitest";
import { installFakeShell, type FakeShell } from "../../bridge/test_shell";
import { resetCreateStoreForTests, useCreateStore } from "../create_store";
import { CharacterUseTab } from "./CharacterUseTab";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

const LORAS = ["detail.safetensors", "char_mira_zimage.safetensors", "char_bo_zimage.safetensors"];
let shell: FakeShell;
let host: HTMLDivElement;
let root: Root;
const state = () => useCreateStore.getState();
const button = (name: string) =>
  [...document.querySelectorAll("button")].find((b) => b.textContent === name || b.getAttribute("aria-label") === name) as HTMLButtonElement;
const settle = () => act(() => new Promise((r) => setTimeout(r, 20)));

beforeAll(() => {
  shell = installFakeShell();
});
afterAll(() => shell.uninstall());
beforeEach(() => {
  resetCreateStoreForTests();
  useCreateStore.setState({
    cloudOp: "character",
    characterTab: "use",
    imageModel: "juggernaut.safetensors",
    imageModelType: "sdxl",
    imageModelList: [{ name: "juggernaut.safetensors", type: "sdxl" }, { name: "z_image_turbo.safetensors", type: "zimage" }],
    selectedLoras: [{ name: "detail.safetensors", strength: 0.5 }, { name: "char_bo_zimage.safetensors", strength: 1 }],
  });
  shell.calls.length = 0;
  shell.handlers = { character_photos: () => ({ count: 0, photos: [] }) };
  host = document.createElement("div");
  document.body.appendChild(host);
  root = createRoot(host);
  act(() => root.render(<CharacterUseTab loras={LORAS} />));
});
afterEach(() => {
  act(() => root.unmount());
  host.remove();
  document.body.innerHTML = "";
});

it("selects a character: its LoRA on, the other character off, a Z-Image model, and the hint", async () => {
  await act(async () => button("mira").click());
  await settle();
  expect(state().selectedCharacter).toEqual({ id: "local:char_mira_zimage.safetensors", name: "mira", triggerWord: "mira", family: "zimage" });
  expect(state().selectedLoras).toEqual([{ name: "detail.safetensors", strength: 0.5 }, { name: "char_mira_zimage.safetensors", strength: 1 }]);
  expect(state().imageModel).toBe("z_image_turbo.safetensors");
  expect(host.textContent).toContain("Put “mira” in your prompt and describe the key features too. The trigger word alone often does not hold the look.");
  expect(host.textContent).toContain("No training photos of mira are kept on this computer.");
});

it("deletes a character's file to the Trash", async () => {
  shell.handlers.trash_model_file = () => ({ ok: true });
  await act(async () => button("Delete bo").click());
  expect(document.body.textContent).toContain("Delete the character bo? Its file moves to the Trash, so you can put it back from there.");
  await act(async () => button("Delete").click());
  await settle();
  expect(shell.calls.find((c) => c.cmd === "trash_model_file")?.args).toEqual({ filename: "char_bo_zimage.safetensors", subfolder: "loras" });
  expect(state().selectedLoras).toEqual([{ name: "detail.safetensors", strength: 0.5 }]);
  expect(state().charactersVersion).toBe(1);
});

it("shows a failed delete in its own dialog", async () => {
  shell.handlers.trash_model_file = () => {
    throw "The file is in use.";
  };
  await act(async () => button("Delete mira").click());
  await act(async () => button("Delete").click());
  await settle();
  expect(document.body.textContent).toContain("Delete failed");
  expect(document.body.textContent).toContain("The file is in use.");
});
