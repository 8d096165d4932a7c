import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

vi.mock("./usage_ping", () => ({ sendSwitchEvent: vi.fn() }));

import { useCloudAccountStore } from "../stores/cloud_account_store";
import { useSettingsStore } from "../stores/settings_store";
import { useUiStore } from "../stores/ui_store";
import { clickCloudSwitch } from "./CloudSwitch";
import { BUILT_IN_GATE_CATALOG, validGateCatalog } from "./gate_catalog";
import { resetCreateStoreForTests, useCreateStore } from "../create/create_store";
import { enterCloudFromGate, stayOnLocal } from "./gate_actions";
import { PICK_TIME_LIMIT_MS, useGateStore } from "./gate_store";
import { switchAction, SwitchArm } from "./switch_state";
import { sendSwitchEvent } from "./usage_ping";

const signedIn = (accessGranted: boolean) =>
  useCloudAccountStore.getState().setSignedIn({ id: "u1", email: "a@b.c" }, { accessGranted });

beforeEach(() => {
  vi.useFakeTimers();
  vi.setSystemTime(new Date("2026-03-01T10:00:00Z"));
  vi.mocked(sendSwitchEvent).mockClear();
  useSettingsStore.getState().updateSettings({ appMode: "local" });
  useCloudAccountStore.getState().setSignedOut();
  useUiStore.setState({ cloudGateOpen: false, pendingCloudModel: null, currentView: "chat" });
  useGateStore.setState({ pick: null, catalog: null });
  resetCreateStoreForTests();
});

afterEach(() => {
  vi.useRealTimers();
});

describe("switch action table", () => {
  it.each([
    [{ on: true, available: true, armed: true }, "local", "cloud_switch_leave"],
    [{ on: true, available: false, armed: false }, "local", "cloud_switch_leave"],
    [{ on: false, available: false, armed: true }, "gate", "cloud_switch_gate"],
    [{ on: false, available: true, armed: false }, "arm", "cloud_switch_arm"],
    [{ on: false, available: true, armed: true }, "cloud", "cloud_switch_enter"],
  ])("%o → %s", (state, action, event) => {
    expect(switchAction(state)).toEqual({ action, event });
  });
});

describe("clicking the switch", () => {
  const events = () => vi.mocked(sendSwitchEvent).mock.calls.map(([event]) => event);

  it("enters cloud mode on a second click within 6 s", () => {
    signedIn(true);
    const arm = new SwitchArm();
    expect(clickCloudSwitch(arm)).toBe("arm");
    vi.advanceTimersByTime(5_900);
    expect(clickCloudSwitch(arm)).toBe("cloud");
    expect(useSettingsStore.getState().settings.appMode).toBe("cloud");
    expect(events()).toEqual(["cloud_switch_arm", "cloud_switch_enter"]);
    expect(clickCloudSwitch(arm)).toBe("local");
    expect(useSettingsStore.getState().settings.appMode).toBe("local");
  });

  it("only arms twice when the clicks are 7 s apart", () => {
    signedIn(true);
    const armed = vi.fn();
    const arm = new SwitchArm(armed);
    clickCloudSwitch(arm);
    vi.advanceTimersByTime(7_000);
    expect(armed).toHaveBeenLastCalledWith(false);
    expect(clickCloudSwitch(arm)).toBe("arm");
    expect(useSettingsStore.getState().settings.appMode).toBe("local");
    expect(events()).toEqual(["cloud_switch_arm", "cloud_switch_arm"]);
  });

  it("loses the arm when the button loses focus", () => {
    signedIn(true);
    const arm = new SwitchArm();
    clickCloudSwitch(arm);
    arm.disarm();
    expect(clickCloudSwitch(arm)).toBe("arm");
  });

  it.each([
    ["signed out", () => undefined],
    ["signed in without cloud access", () => signedIn(false)],
  ])("opens the gate when %s and keeps the mode local", (_name, setUp) => {
    setUp();
    expect(clickCloudSwitch(new SwitchArm())).toBe("gate");
    expect(useUiStore.getState().cloudGateOpen).toBe(true);
    expect(useSettingsStore.getState().settings.appMode).toBe("local");
    expect(events()).toEqual(["cloud_switch_gate"]);
  });
});

describe("the gate", () => {
  it("applies a recent chat pick: pending cloud model and the chat view", () => {
    useUiStore.setState({ cloudGateOpen: true, currentView: "settings" });
    useGateStore.getState().setPick({ category: "chat", model: "Qwen/Qwen3-235B-A22B", at: Date.now() - 60_000 });
    enterCloudFromGate();
    expect(useUiStore.getState()).toMatchObject({
      cloudGateOpen: false,
      pendingCloudModel: "re-durer::Qwen/Qwen3-235B-A22B",
      currentView: "chat",
    });
    expect(useSettingsStore.getState().settings.appMode).toBe("cloud");
    expect(useGateStore.getState().pick).toBeNull();
  });

  it.each([
    ["image", "cloudImageModel"],
    ["video", "cloudVideoModel"],
    ["other", "cloudOpModel"],
  ] as const)("a %s create pick becomes the Create store's %s by its catalogue id", (kind, field) => {
    useGateStore.getState().setPick({ category: "create", model: "Wan-AI/Wan2.1-T2V-14B", kind, at: Date.now() });
    enterCloudFromGate();
    const create = useCreateStore.getState();
    expect(create[field]).toBe("Wan-AI/Wan2.1-T2V-14B");
    for (const other of ["cloudImageModel", "cloudVideoModel", "cloudOpModel"] as const) if (other !== field) expect(create[other]).toBe("");
    expect(useUiStore.getState().currentView).toBe("create");
    expect(useUiStore.getState().pendingCloudModel).toBeNull();
  });

  it("ignores a pick older than the time limit", () => {
    useGateStore.getState().setPick({ category: "chat", model: "old", at: Date.now() - PICK_TIME_LIMIT_MS });
    enterCloudFromGate();
    expect(useUiStore.getState().pendingCloudModel).toBeNull();
    expect(useSettingsStore.getState().settings.appMode).toBe("cloud");
  });

  it("stays on local", () => {
    useSettingsStore.getState().updateSettings({ appMode: "cloud" });
    useUiStore.setState({ cloudGateOpen: true });
    stayOnLocal();
    expect(useUiStore.getState().cloudGateOpen).toBe(false);
    expect(useSettingsStore.getState().settings.appMode).toBe("local");
  });
});

describe("gate catalogue", () => {
  const valid = {
    version: 1,
    categories: {
      chat: [{ id: "m/chat", label: "Chat one" }, { id: "", label: "no id" }, { label: "no id" }, "text"],
      code: [{ id: "m/code", label: "Coder" }],
      create: [
        { id: "m/img", label: "Image", kind: "image" },
        { id: "m/odd", label: "Odd", kind: "sound" },
      ],
    },
  };

  it("keeps the valid entries of a version-1 answer", () => {
    expect(validGateCatalog(valid)).toEqual({
      chat: [{ id: "m/chat", label: "Chat one" }],
      code: [{ id: "m/code", label: "Coder" }],
      create: [{ id: "m/img", label: "Image", kind: "image" }],
    });
  });

  it.each([
    ["another version", { ...valid, version: 2 }],
    ["no categories", { version: 1 }],
    ["a missing list", { version: 1, categories: { chat: valid.categories.chat, code: [] } }],
    ["no usable chat model", { version: 1, categories: { ...valid.categories, chat: [{ id: "x" }] } }],
    ["an array", [valid]],
    ["null", null],
  ])("refuses %s", (_name, body) => {
    expect(validGateCatalog(body)).toBeNull();
  });

  it("has a built-in list with a chat model in each list it shows", () => {
    expect(validGateCatalog({ version: 1, categories: BUILT_IN_GATE_CATALOG })).toEqual(BUILT_IN_GATE_CATALOG);
  });
});
