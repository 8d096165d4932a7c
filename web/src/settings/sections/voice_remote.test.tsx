// The Speech, Remote Access and Local API sections mounted against a fake
// desktop shell (and, for Speech, fake media devices).
import { act, type ReactElement } from "react";
import { createRoot, type Root } from "react-dom/client";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { resetBridgeForTests } from "../../bridge/backend";
import { installFakeShell, type FakeShell, type Handler } from "../../bridge/test_shell";
import { resetLocalApiStoreForTests, useLocalApiStore } from "../../local_api";
import { resetRemoteStoreForTests, useRemoteStore } from "../../remote";
import { useSettingsStore } from "../../stores/settings_store";
import { DEFAULT_VOICE_SETTINGS, useVoiceStore } from "../../voice";
import { LocalApiSection } from "./local_api";
import { RemoteAccessSection } from "./remote_access";
import { SpeechSection } from "./speech";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;
vi.setConfig({ testTimeout: 30_000 });

let root: Root;
let host: HTMLDivElement;
let shell: FakeShell | null = null;

async function mount(element: ReactElement) {
  host = document.createElement("div");
  document.body.appendChild(host);
  root = createRoot(host);
  await act(async () => root.render(element));
}
const text = () => host.textContent ?? "";
const button = (label: string) => {
  const found = [...host.querySelectorAll("button")].find((b) => b.textContent === label || b.getAttribute("aria-label") === label);
  if (!found) throw new Error(`no button "${label}" in: ${text()}`);
  return found;
};
const click = (element: HTMLElement) => act(async () => element.click());
const select = (label: string) => host.querySelector<HTMLSelectElement>(`select[aria-label="${label}"]`)!;
async function choose(label: string, value: string) {
  const element = select(label);
  await act(async () => {
    element.value = value;
    element.dispatchEvent(new Event("change", { bubbles: true }));
  });
}

function fakeMicrophones(devices: { deviceId: string; label: string }[]) {
  Object.defineProperty(navigator, "mediaDevices", {
    configurable: true,
    value: {
      enumerateDevices: async () => devices.map((device) => ({ ...device, kind: "audioinput", groupId: "" })),
      getUserMedia: async () => ({ getTracks: () => [] }),
      addEventListener: () => {},
      removeEventListener: () => {},
    },
  });
}

beforeEach(() => {
  resetBridgeForTests();
  useSettingsStore.getState().resetSettings();
  useVoiceStore.setState({ ...DEFAULT_VOICE_SETTINGS, ttsFallbackReason: null });
  resetRemoteStoreForTests();
  resetLocalApiStoreForTests();
});
afterEach(() => {
  act(() => root?.unmount());
  host?.remove();
  shell?.uninstall();
  shell = null;
  Reflect.deleteProperty(navigator, "mediaDevices");
  vi.restoreAllMocks();
});

const notInstalled: Record<string, Handler> = {
  whisper_status: () => ({ available: false }),
  tts_status: () => ({ available: false }),
  installed_piper_voices: () => ["en_US-lessac-medium"],
};

describe("Speech", () => {
  it("a microphone back under a new id is taken over at once", async () => {
    fakeMicrophones([{ deviceId: "new-id", label: "USB Headset" }]);
    useVoiceStore.setState({ micId: "old-id", micLabel: "USB Headset" });
    shell = installFakeShell(notInstalled);
    await mount(<SpeechSection />);
    await vi.waitFor(() => expect(useVoiceStore.getState().micId).toBe("new-id"));
    expect(select("Microphone").value).toBe("new-id");
    expect(text()).toContain("Used for dictation in chat and for Voice.");
  });

  it("an absent microphone is named, and the default is used until it is back", async () => {
    fakeMicrophones([{ deviceId: "a", label: "Built-in Microphone" }]);
    useVoiceStore.setState({ micId: "gone", micLabel: "Desk Mic" });
    shell = installFakeShell(notInstalled);
    await mount(<SpeechSection />);
    await vi.waitFor(() => expect(text()).toContain("Desk Mic is not connected, so the system default is used until it is back."));
    expect([...select("Microphone").options].map((option) => option.textContent)).toEqual([
      "System default",
      "Built-in Microphone",
      "Desk Mic (not connected)",
    ]);
    expect(useVoiceStore.getState().micId).toBe("gone");
  });

  it("without listed microphones it offers to ask for them", async () => {
    fakeMicrophones([]);
    shell = installFakeShell(notInstalled);
    await mount(<SpeechSection />);
    await vi.waitFor(() => expect(text()).toContain("Your microphones are listed by name once this app may use the microphone."));
    button("Show my microphones");
  });

  it("a failed voice download puts the previous voice back and shows the error", async () => {
    shell = installFakeShell({
      ...notInstalled,
      download_voice: () => {
        throw "Voice download failed: no network";
      },
    });
    await mount(<SpeechSection />);
    await vi.waitFor(() => expect(select("Voice").options[1].textContent).toBe("Amy, US, female, download"));
    await choose("Voice", "en_US-amy-medium");
    await vi.waitFor(() => expect(text()).toContain("Voice download failed: no network"));
    expect(useVoiceStore.getState().piperVoice).toBe("en_US-lessac-medium");
    expect(select("Voice").value).toBe("en_US-lessac-medium");
  });

  it("a failed install shows the installer's words and probes the engine again", async () => {
    shell = installFakeShell({
      ...notInstalled,
      install_tts: () => ({ status: "installing" }),
      install_tts_status: () => ({ status: "error", error: "piper-tts installation failed." }),
    });
    await mount(<SpeechSection />);
    await vi.waitFor(() => expect(host.querySelectorAll("button[title]").length).toBe(2));
    expect(text()).toContain("Required for read-aloud. Installs Piper + a neural voice locally (~63 MB).");
    await click(host.querySelector<HTMLButtonElement>('button[title^="Download + install Piper"]')!);
    await vi.waitFor(() => expect(text()).toContain("Installing read aloud did not finish.\n\nLast output from the installer:\npiper-tts installation failed."), {
      timeout: 5_000,
    });
    await vi.waitFor(() => expect(shell!.calls.filter((call) => call.cmd === "tts_status").length).toBe(2));
    expect(text()).not.toContain("Required for read-aloud.");
  });

  it("in cloud mode shows the cloud voices and no engine lines", async () => {
    useSettingsStore.getState().updateSettings({ appMode: "cloud" });
    fakeMicrophones([{ deviceId: "a", label: "Built-in Microphone" }]);
    shell = installFakeShell({});
    await mount(<SpeechSection />);
    expect(select("Voice").options).toHaveLength(12);
    expect(text()).not.toContain("Download & Install");
    expect(text()).toContain("Used for dictation in chat.");
  });
});

describe("Remote Access", () => {
  it("a switch flips only its own permission, and a device disconnects through the command", async () => {
    let devices = [{ id: "d1", ip: "192.0.2.7", user_agent: "PhoneBrowser/1" }];
    shell = installFakeShell({
      remote_server_status: () => ({ running: true, permissions: { filesystem: true } }),
      remote_connected_devices: () => devices,
      set_remote_permissions: () => null,
      disconnect_remote_device: () => {
        devices = [];
        return null;
      },
    });
    await mount(<RemoteAccessSection />);
    await vi.waitFor(() => expect(text()).toContain("Connected Devices (1)"));
    expect(text()).toContain("192.0.2.7");
    await click(button("Shell & Code Execution"));
    expect(shell.calls.find((call) => call.cmd === "set_remote_permissions")?.args).toEqual({
      permissions: { filesystem: true, downloads: false, process_control: false, shell: true },
    });
    await click(button("Disconnect"));
    expect(shell.calls.find((call) => call.cmd === "disconnect_remote_device")?.args).toEqual({ deviceId: "d1" });
    await vi.waitFor(() => expect(text()).not.toContain("Connected Devices"));
  });

  it("when the command fails the loopback server is asked, and failures are ignored", async () => {
    const fetched = vi.fn(async () => {
      throw new TypeError("Failed to fetch");
    });
    vi.stubGlobal("fetch", fetched);
    useRemoteStore.setState({ connectedDevices: [{ id: "d2", ip: "192.0.2.8" }] });
    shell = installFakeShell({
      remote_server_status: () => ({ running: false }),
      remote_connected_devices: () => [{ id: "d2", ip: "192.0.2.8" }],
      disconnect_remote_device: () => {
        throw "disconnect_remote_device is not available in this version yet.";
      },
    });
    await mount(<RemoteAccessSection />);
    await click(button("Disconnect"));
    expect(fetched).toHaveBeenCalledWith("http://127.0.0.1:11435/remote-api/disconnect", expect.objectContaining({ method: "POST", body: '{"id":"d2"}' }));
    await vi.waitFor(() => expect(button("Disconnect").disabled).toBe(false));
    vi.unstubAllGlobals();
  });
});

describe("Local API", () => {
  it("Start waits for a token; running, it shows the usage, and Stop hides it", async () => {
    let running = false;
    shell = installFakeShell({
      secret_get: () => null,
      secret_set: () => null,
      local_api_status: () => (running ? { running: true, address: "127.0.0.1:8129" } : { running: false }),
      local_api_new_token: () => "f".repeat(64),
      start_local_api: () => {
        running = true;
        return { running: true, address: "127.0.0.1:8129" };
      },
      stop_local_api: () => {
        running = false;
        return { running: false };
      },
      local_api_usage: () =>
        running ? { requests: 1234, failed: 1, active: 0, promptTokens: 5000, completionTokens: 7, withoutCounts: 2, lastModel: null, lastAt: null } : { running: false },
    });
    await mount(<LocalApiSection />);
    expect(button("Start").disabled).toBe(true);
    expect(text()).toContain("The API will not start without a token. Generate one first.");

    await click(button("Generate"));
    expect(button("Start").disabled).toBe(false);
    expect(text()).toContain("Base URL");
    expect(text()).toContain("•".repeat(16));
    await click(button("Start"));
    await vi.waitFor(() => expect(text()).toContain("Model requests1,234 (1 failed)"));
    expect(text()).toContain("Tokens in5,000");
    expect(text()).toContain("Last modelnone yet");
    expect(text()).toContain("2 answers came without token counts");
    expect(button("New").disabled).toBe(true);

    await click(button("Stop"));
    expect(text()).not.toContain("Since the API started");
    expect(useLocalApiStore.getState()).toMatchObject({ port: 8129, token: "f".repeat(64) });
  });

  it("a typed origin list is kept as plain origins and rewritten on leaving the field", async () => {
    shell = installFakeShell({ secret_get: () => null, local_api_status: () => ({ running: false }) });
    await mount(<LocalApiSection />);
    const field = host.querySelector<HTMLInputElement>('input[aria-label="Browser access"]')!;
    await act(async () => {
      const setValue = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value")!.set!;
      setValue.call(field, "http://LocalHost:3000/ https://example.com/app *");
      field.dispatchEvent(new Event("input", { bubbles: true }));
    });
    expect(useLocalApiStore.getState().corsOrigins).toEqual(["http://localhost:3000"]);
    expect(text()).toContain("Open to http://localhost:3000 only.");
    await act(async () => field.dispatchEvent(new FocusEvent("focusout", { bubbles: true })));
    expect(field.value).toBe("http://localhost:3000");
  });
});
