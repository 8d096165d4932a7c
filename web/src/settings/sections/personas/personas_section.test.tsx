import { act } from "react";
import { createRoot, type Root } from "react-dom/client";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { useSettingsStore } from "../../../stores/settings_store";
import { PersonasSection } from "../personas";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

let host: HTMLDivElement;
let root: Root;
const initial = useSettingsStore.getState();
beforeEach(() => {
  host = document.createElement("div");
  document.body.appendChild(host);
  root = createRoot(host);
});
afterEach(() => {
  act(() => root.unmount());
  host.remove();
  useSettingsStore.setState({ personas: initial.personas, activePersonaId: initial.activePersonaId });
  useSettingsStore.getState().resetSettings();
});

const button = (name: string) =>
  [...host.querySelectorAll("button")].find((item) => item.textContent?.trim() === name || item.getAttribute("aria-label") === name) as HTMLButtonElement;
const field = (label: string) => host.querySelector(`[aria-label="${label}"]`) as HTMLInputElement | HTMLTextAreaElement;

function type(element: HTMLInputElement | HTMLTextAreaElement, text: string) {
  const proto = element instanceof HTMLTextAreaElement ? HTMLTextAreaElement.prototype : HTMLInputElement.prototype;
  Object.getOwnPropertyDescriptor(proto, "value")!.set!.call(element, text);
  element.dispatchEvent(new Event("input", { bubbles: true }));
}

const own = () => useSettingsStore.getState().personas.filter((persona) => !persona.isBuiltIn);

describe("the persona editor", () => {
  it("saves a new persona with its sampling and reminder, then starts empty again", () => {
    act(() => root.render(<PersonasSection />));
    act(() => button("Custom").click());
    expect(button("Save Persona").disabled).toBe(true);
    act(() => type(field("Persona name"), "  Pirate "));
    expect(button("Save Persona").disabled).toBe(true);
    act(() => type(field("System prompt"), " Talk like a pirate. "));
    act(() => type(field("Top K"), "1e3"));
    act(() => type(field("Top P"), "abc"));
    act(() => type(field("Reminder"), "Say arr."));
    act(() => type(field("Reminder depth"), "-3"));
    act(() => button("Save Persona").click());
    expect(own()).toEqual([
      expect.objectContaining({ name: "Pirate", prompt: "Talk like a pirate.", icon: "User", sampling: { topK: 1000 }, note: "Say arr.", noteDepth: 0 }),
    ]);
    expect(host.querySelector("[data-kh-persona-editor]")).toBeNull();
    act(() => button("Custom").click());
    expect(field("Persona name").value).toBe("");
    expect(field("Reminder depth").value).toBe("4");
  });

  it("an edit without a reminder or sampling removes both; deleting the edited persona closes the editor", () => {
    useSettingsStore.getState().updateSettings({ personasEnabled: true });
    useSettingsStore.getState().addPersona({ id: "mine", name: "Mine", icon: "Nope", prompt: "p", sampling: { temperature: 1 }, note: "n", noteDepth: 3 });
    act(() => root.render(<PersonasSection />));
    expect(host.querySelector('[data-kh-persona="mine"] svg')?.getAttribute("data-kh-icon")).toBe("Bot");
    act(() => button("Edit persona").click());
    expect(field("Temperature").value).toBe("1");
    act(() => type(field("Temperature"), ""));
    act(() => type(field("Reminder"), " "));
    act(() => button("Update Persona").click());
    expect(own()[0]).toMatchObject({ name: "Mine", sampling: undefined, note: undefined, noteDepth: undefined });

    act(() => button("Edit persona").click());
    act(() => button("Delete persona").click());
    expect(own()).toEqual([]);
    expect(host.querySelector("[data-kh-persona-editor]")).toBeNull();
  });

  it("while personas are off the tiles cannot be picked and their actions are hidden", () => {
    useSettingsStore.getState().updateSettings({ personasEnabled: false });
    useSettingsStore.getState().addPersona({ id: "mine", name: "Mine", icon: "User", prompt: "p" });
    act(() => root.render(<PersonasSection />));
    expect(host.textContent).toContain("Off: raw model, no persona prompt.");
    expect((host.querySelector('[data-kh-persona="mine"] button') as HTMLButtonElement).disabled).toBe(true);
    expect(button("Edit persona")).toBeUndefined();
  });
});
