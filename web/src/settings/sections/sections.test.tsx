// The Hardware, Chat Backup and Troubleshoot sections mounted against a fake
// desktop shell, and the import section against the in-page importer.
import JSZip from "jszip";
import { act, type ReactElement } from "react";
import { createRoot, type Root } from "react-dom/client";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { resetBridgeForTests } from "../../bridge/backend";
import { installFakeShell, type FakeShell } from "../../bridge/test_shell";
import { useChatStore } from "../../chat/store";
import { useSettingsStore } from "../../stores/settings_store";
import { restartComfyWithMode, COMFY_OUTSIDE_TEXT, type RestartSteps } from "../comfy_restart";
import { explainProbeFailure, hostRows, PROBE_BROWSER_TEXT, readHealthReport } from "../health_rules";
import { ChatBackupSection } from "./chat_backup";
import { ChatImportSection } from "./chat_import";
import { HardwareSection } from "./hardware";
import { TroubleshootSection } from "./troubleshoot";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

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
  const found = [...host.querySelectorAll("button")].find((b) => b.textContent === label);
  if (!found) throw new Error(`no button "${label}" in: ${text()}`);
  return found;
};
const click = (element: HTMLElement) => act(async () => element.click());
const radio = (label: string) => [...host.querySelectorAll("label")].find((l) => l.textContent?.startsWith(label))!.querySelector("input")!;

beforeEach(() => {
  resetBridgeForTests();
  useSettingsStore.getState().resetSettings();
  useChatStore.setState({ conversations: [], activeConversationId: null });
});
afterEach(() => {
  act(() => root?.unmount());
  host?.remove();
  shell?.uninstall();
  shell = null;
});

const twoNvidiaOneAmd = [
  { index: 0, vendor: "nvidia", name: "RTX 4090", memory_mib: 24564, source: "nvidia-smi", note: null },
  { index: 1, vendor: "nvidia", name: "RTX 3060", memory_mib: 12288, source: "nvidia-smi", note: null },
  { index: 0, vendor: "amd", name: "Radeon 7900", memory_mib: null, source: "sysfs", note: "ROCm not found" },
];

describe("Hardware", () => {
  it("lists cards per vendor, sends every selection, and a new vendor clears the ticked cards", async () => {
    shell = installFakeShell({ detect_gpus: () => twoNvidiaOneAmd, set_gpu_selection: () => null, set_comfy_gpu_mode: () => null });
    await mount(<HardwareSection mac={false} />);
    await vi.waitFor(() => expect(text()).toContain("#0 RTX 4090"));
    expect(text()).toContain("nvidia · 24.0 GB · via nvidia-smi");
    expect(text()).toContain("amd · via the kernel's card list");
    expect([...host.querySelectorAll<HTMLInputElement>("[data-kh-gpu-list] input")].every((box) => box.disabled && !box.checked)).toBe(true);
    const selections = () => shell!.calls.filter((c) => c.cmd === "set_gpu_selection").map((c) => c.args.selection);
    expect(selections()).toEqual([{ vendor: "auto", indices: [] }]);

    await click(radio("NVIDIA"));
    expect(text()).not.toContain("Radeon");
    await click(host.querySelector<HTMLInputElement>('input[aria-label="#1 RTX 3060"]')!);
    await click(host.querySelector<HTMLInputElement>('input[aria-label="#0 RTX 4090"]')!);
    expect(useSettingsStore.getState().settings.gpuIndices).toEqual([0, 1]);
    expect(selections().at(-1)).toEqual({ vendor: "nvidia", indices: [0, 1] });
    expect(text()).toContain("GPU pick takes effect on next Ollama / ComfyUI spawn.");

    await click(radio("Intel"));
    expect(useSettingsStore.getState().settings).toMatchObject({ gpuVendor: "intel", gpuIndices: [] });
    expect(text()).toContain(`No INTEL GPUs detected on this system. Either install the vendor tool (the kernel's i915 or xe graphics driver) or switch back to "Auto".`);
  });

  it("shows the detection failure and the no-card text, and re-detects", async () => {
    let answer: () => unknown = () => {
      throw "nvidia-smi crashed";
    };
    shell = installFakeShell({ detect_gpus: () => answer(), set_gpu_selection: () => null });
    await mount(<HardwareSection mac={false} />);
    await vi.waitFor(() => expect(text()).toContain("GPU detection failed: nvidia-smi crashed"));
    answer = () => [];
    await click(button("Re-detect"));
    await vi.waitFor(() => expect(text()).toContain("No GPUs detected via nvidia-smi / rocm-smi / the kernel's card list."));
    expect(text()).not.toContain("GPU detection failed");
  });

  it("on a Mac shows the chip, the shared memory and Metal", async () => {
    shell = installFakeShell({
      detect_gpus: () => [{ index: 0, vendor: "apple", name: "Apple M3 Max", memory_mib: null, source: "system_profiler" }],
      system_info: () => ({ totalMemory: 36 * 1024 ** 3 }),
    });
    await mount(<HardwareSection mac={true} />);
    await vi.waitFor(() => expect(text()).toContain("Apple M3 Max"));
    expect(text()).toContain("36 GB, shared by processor and graphics");
    expect(text()).toContain("Metal");
    expect(host.querySelector("[data-kh-gpu-list]")).toBeNull();
  });
});

describe("ComfyUI restart", () => {
  function steps(answersFor: number): RestartSteps & { log: string[] } {
    const log: string[] = [];
    let left = answersFor;
    return {
      log,
      setMode: async (mode) => void log.push(`mode ${mode}`),
      stop: async () => {
        log.push("stop");
        throw new Error("not ours");
      },
      answers: async () => left-- > 0,
      start: async () => void log.push("start"),
      wait: async (ms) => void log.push(`wait ${ms}`),
    };
  }

  it("waits for the old ComfyUI to go, then starts it", async () => {
    const s = steps(2);
    expect(await restartComfyWithMode("cpu", s)).toBe("ComfyUI is starting again with the new mode.");
    expect(s.log).toEqual(["mode cpu", "stop", "wait 2000", "wait 2000", "start"]);
  });

  it("gives up after five looks at a ComfyUI that keeps answering", async () => {
    const s = steps(99);
    await expect(restartComfyWithMode("gpu", s)).rejects.toThrow(COMFY_OUTSIDE_TEXT);
    expect(s.log.filter((line) => line.startsWith("wait"))).toHaveLength(5);
    expect(s.log).not.toContain("start");
  });
});

describe("Troubleshoot", () => {
  it.each([
    { message: "Unknown backend command: system_health", inShell: false, lead: PROBE_BROWSER_TEXT, neutral: true },
    { message: "unknown backend command system_health", inShell: true, lead: "This version of the app cannot run the diagnostics probe. Updating usually fixes it.", neutral: false },
    { message: "system_health task: panicked", inShell: true, lead: "The diagnostics probe could not finish.", neutral: false },
  ])("explains $message (shell $inShell)", ({ message, inShell, lead, neutral }) => {
    expect(explainProbeFailure(message, inShell)).toMatchObject({ lead, neutral });
  });

  it.each([
    { host: { disk_free_gb: 9.5, vram_total_gb: null }, disk: "9.5 GB", low: true, vram: "not detected" },
    { host: { disk_free_gb: 120, vram_total_gb: 24, vram_free_gb: null }, disk: "120 GB", low: false, vram: "24 GB" },
    { host: { disk_free_gb: 10, vram_total_gb: 24, vram_free_gb: 20.25 }, disk: "10 GB", low: false, vram: "20.3 / 24 GB free" },
  ])("disk $disk and VRAM $vram", ({ host: facts, disk, low, vram }) => {
    const rows = hostRows(readHealthReport({ version: "3.0.11", host: facts }), false);
    expect(rows.find((r) => r.label === "Disk free (home)")).toMatchObject({ value: disk, warn: low });
    expect(rows.find((r) => r.label === "VRAM (GPU)")!.value).toBe(vram);
    expect(hostRows(readHealthReport({ host: facts }), true).some((r) => r.label === "VRAM (GPU)")).toBe(false);
  });

  it("probes with LM Studio's address, shows badges and the log file, and copies the folder", async () => {
    const { useProviderStore } = await import("../../providers/provider_store");
    const slot = useProviderStore.getState().providers.openai;
    useProviderStore.setState({
      providers: { ...useProviderStore.getState().providers, openai: { ...slot, name: "LM Studio", baseUrl: "http://127.0.0.1:9/v1" }, ollama: { ...useProviderStore.getState().providers.ollama, enabled: false } },
    });
    shell = installFakeShell({
      system_health: () => ({
        version: "3.0.11",
        host: { os: "linux", os_version: "Debian 12", arch: "x86_64", cpu_count: 8, ram_gb: 31.2, disk_free_gb: 50 },
        ollama: { status: "ok", detail: "", endpoint: "http://127.0.0.1:11434/api/tags" },
        comfyui: { status: "timeout", detail: "slow", endpoint: "" },
        lm_studio: { status: "unreachable", detail: "Connection refused", endpoint: "" },
      }),
      log_file_path: () => ({ dir: "/d/logs", file: "/d/logs/kh.2026-12-15.log", exists: true, size_bytes: 2048 }),
      log_reveal: () => null,
    });
    const copied: string[] = [];
    Object.defineProperty(navigator, "clipboard", { value: { writeText: async (t: string) => void copied.push(t) }, configurable: true });
    await mount(<TroubleshootSection />);
    await vi.waitFor(() => expect(text()).toContain("Reachable, switched off"));
    expect(shell.calls.find((c) => c.cmd === "system_health")!.args).toEqual({ lmStudioBase: "http://127.0.0.1:9/v1" });
    expect(host.querySelector('[data-kh-backend="ComfyUI"]')!.textContent).toContain("Reachable, slow to answer");
    expect(host.querySelector('[data-kh-backend="LM Studio"]')!.textContent).toContain("Not running");
    expect(text()).toContain("v3.0.11");
    expect(text()).toContain("today's file: 2.0 KB");
    await click(button("Copy path"));
    expect(copied).toEqual(["/d/logs"]);
    expect(text()).toContain("Copied");
    await click(button("Open folder"));
    expect(text()).toContain("Opened");
  });

  it("in a browser explains that the probe needs the desktop app", async () => {
    await mount(<TroubleshootSection />);
    await vi.waitFor(() => expect(text()).toContain(PROBE_BROWSER_TEXT));
    expect(text()).toContain("Written by the desktop app only. In the browser the console is the log.");
  });
});

describe("Chat Backup", () => {
  const chat = (id: string) => ({ id, title: id, messages: [], model: "", systemPrompt: "", mode: "kh", createdAt: 1, updatedAt: 1, personaEnabled: false });

  it("says there is nothing to export, saves through the dialog and imports the file back", async () => {
    let saved = "";
    shell = installFakeShell({
      export_chats_dialog: (args) => {
        saved = String(args.content);
        return { path: "/home/u/velto-ai-chats-2.json", missing: 0 };
      },
      import_chats_dialog: () => saved,
    });
    await mount(<ChatBackupSection />);
    await click(button("Export all chats"));
    expect(text()).toContain("No chats to export yet.");
    useChatStore.setState({ conversations: [chat("a"), chat("b")] as never });
    await click(button("Export all chats"));
    await vi.waitFor(() => expect(text()).toContain("Saved 2 chats to /home/u/velto-ai-chats-2.json."));
    await click(button("Import chats"));
    await vi.waitFor(() => expect(text()).toContain("Nothing new, all 2 chats were already here."));
    useChatStore.setState({ conversations: [chat("a")] as never });
    await click(button("Import chats"));
    await vi.waitFor(() => expect(text()).toContain("Imported 1 chat, skipped 1 already present."));
    shell.handlers.import_chats_dialog = () => "[1]";
    await click(button("Import chats"));
    await vi.waitFor(() => expect(text()).toContain("No valid conversations found in that file."));
    shell.handlers.import_chats_dialog = () => {
      throw "Could not read that file.";
    };
    await click(button("Import chats"));
    await vi.waitFor(() => expect(text()).toContain("Could not read that file."));
  });
});

describe("Import from other chatbots", () => {
  async function choose(file: File) {
    const input = host.querySelector<HTMLInputElement>('input[type="file"]')!;
    Object.defineProperty(input, "files", { value: [file], configurable: true });
    await act(async () => input.dispatchEvent(new Event("change", { bubbles: true })));
  }
  const conversation = (id: string, title: string) => ({
    conversation_id: id,
    title,
    create_time: 1_700_000_000,
    update_time: 1_700_000_500,
    current_node: "m",
    mapping: { r: { id: "r", parent: null, children: ["m"] }, m: { id: "m", parent: "r", children: [], message: { author: { role: "user" }, content: { content_type: "text", parts: [`hello ${id}`] } } } },
  });

  it("lists a zip's conversations, imports them and finds them present the next time", async () => {
    const zip = new JSZip();
    zip.file("conversations.json", JSON.stringify(Array.from({ length: 12 }, (_, i) => conversation(`c${i}`, `Topic ${i}`))));
    const file = new File([await zip.generateAsync({ type: "arraybuffer" })], "export.zip");
    await mount(<ChatImportSection />);
    await choose(file);
    await vi.waitFor(() => expect(text()).toContain("12 conversations found · 12 selected"));
    // More than ten: the filter narrows what "Select none" touches.
    const filter = host.querySelector<HTMLInputElement>('input[type="search"]')!;
    await act(async () => {
      const setter = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value")!.set!;
      setter.call(filter, "Topic 1");
      filter.dispatchEvent(new Event("input", { bubbles: true }));
    });
    await click(button("Select none"));
    expect(text()).toContain("12 conversations found · 9 selected");
    await click(button("Import 9 chats"));
    await vi.waitFor(() => expect(text()).toContain("9 chats imported. They are in the chat list under their original dates."));
    expect(useChatStore.getState().conversations.map((c) => c.id)).toContain("import-chatgpt-c0");

    await choose(file);
    await vi.waitFor(() => expect(text()).toContain("12 conversations found · 3 selected · 9 already imported"));
    expect(host.querySelectorAll("[data-kh-import-mark]")).toHaveLength(9);
    expect(button("Add to the open chat's documents instead").disabled).toBe(true);
    expect(button("Add to the open chat's documents instead").title).toBe("Open a chat first");
  });

  it.each([
    { name: "notes.json", content: '{"hello": 1}', shown: "No conversations found in this file. Choose the .zip from the ChatGPT export, or the conversations.json inside it." },
    { name: "broken.zip", content: "PK not really", shown: "Could not read the file: " },
  ])("$name shows what went wrong", async ({ name, content, shown }) => {
    await mount(<ChatImportSection />);
    await choose(new File([content], name));
    await vi.waitFor(() => expect(text()).toContain(shown));
  });
});
