import { afterEach, describe, expect, it } from "vitest";
import { chooseMicrophone, onMicrophoneChoice, resolveMicrophone } from "./microphones";
import { DEFAULT_VOICE_SETTINGS, useVoiceStore } from "./voice_store";

const LIST = [
  { deviceId: "mic-a", label: "USB Headset" },
  { deviceId: "mic-b", label: "Built-in Microphone" },
];

afterEach(() => useVoiceStore.setState({ ...DEFAULT_VOICE_SETTINGS }));

describe("resolving the stored microphone", () => {
  it.each([
    ["no stored id", { deviceId: "", label: "USB Headset" }, { state: "default" }],
    ["the id is listed", { deviceId: "mic-b", label: "Built-in Microphone" }, { state: "present", id: "mic-b" }],
    ["same label under a new id", { deviceId: "old-id", label: "USB Headset" }, { state: "renamed", id: "mic-a" }],
    ["neither id nor label listed", { deviceId: "old-id", label: "Desk Mic" }, { state: "absent" }],
    ["no label and an unknown id", { deviceId: "old-id", label: "" }, { state: "absent" }],
  ])("%s", (_name, stored, resolution) => expect(resolveMicrophone(stored, LIST)).toEqual(resolution));
});

describe("choosing a microphone", () => {
  it("stores id and label, clears the label for the default, and tells the listeners", () => {
    const heard: unknown[] = [];
    const stop = onMicrophoneChoice((choice) => heard.push(choice));
    chooseMicrophone("mic-a", "USB Headset");
    expect(useVoiceStore.getState()).toMatchObject({ micId: "mic-a", micLabel: "USB Headset" });
    chooseMicrophone("", "USB Headset");
    expect(useVoiceStore.getState()).toMatchObject({ micId: "", micLabel: "" });
    stop();
    chooseMicrophone("mic-b", "Built-in Microphone");
    expect(heard).toEqual([
      { deviceId: "mic-a", label: "USB Headset" },
      { deviceId: "", label: "" },
    ]);
  });
});
