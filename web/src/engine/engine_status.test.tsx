import { act } from "react";
import { createRoot, type Root } from "react-dom/client";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { resetBridgeForTests } from "../bridge/backend";
import { installFakeShell, type FakeShell } from "../bridge/test_shell";
import type { EngineStatus } from "./engine_commands";
import { engineCardStatus, enginePortLabel, gpuLayerLine, useEngineStatus, type EngineStatusHook } from "./engine_status";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

const running = (extra: Partial<EngineStatus> = {}): EngineStatus => ({
  running: true,
  healthy: true,
  port: 8127,
  model_path: "/m/a.gguf",
  ctx: 8192,
  ...extra,
});
const stopped: EngineStatus = { running: false, healthy: false, port: 8127, model_path: null, ctx: null };

describe("engine lines", () => {
  it.each([
    { status: null, label: "Engine not running" },
    { status: stopped, label: "Engine not running" },
    { status: running(), label: "Port: 8127" },
    { status: running({ port: 8130 }), label: "Port: 8130 (8127 was taken)" },
    { status: running({ port: 0 }), label: "Port unknown" },
    { status: running({ port: undefined as unknown as number }), label: "Port unknown" },
  ])("port of $status.port → $label", ({ status, label }) => {
    expect(enginePortLabel(status)).toBe(label);
  });

  it("compares with the default it is given", () => {
    expect(enginePortLabel(running({ port: 9000 }), 9000)).toBe("Port: 9000");
  });

  it.each([
    { name: "not running", status: { ...stopped, gpuLayers: 33 }, line: null },
    { name: "no layer figure", status: running({ gpuLayers: null }), line: null },
    { name: "offloaded", status: running({ gpuLayers: 33 }), line: "GPU layers: 33" },
    { name: "none offloaded by choice", status: running({ gpuLayers: 0 }), line: "GPU layers: 0" },
    {
      name: "moved to the processor after garbled output",
      status: running({ gpuLayers: 0, cpuOnly: true, sanityNote: "The graphics card gave unreadable answers." }),
      line: "GPU layers: 0, the GPU answered unreadably",
    },
    {
      name: "moved to the processor after a failed start",
      status: running({ gpuLayers: 0, cpuOnly: true, sanityNote: null }),
      line: "GPU layers: 0, the GPU start failed",
    },
  ])("layer line: $name", ({ status, line }) => {
    expect(gpuLayerLine(status)).toBe(line);
  });

  const managed = { managed: true };
  it.each([
    { name: "another provider", id: "ollama", slot: managed, hook: { status: running(), geantwortet: true }, card: null },
    { name: "an unmanaged slot", id: "openai", slot: { managed: false }, hook: { status: running(), geantwortet: true }, card: null },
    { name: "no answer yet", id: "openai", slot: managed, hook: { status: null, geantwortet: false }, card: null },
    { name: "healthy", id: "openai", slot: managed, hook: { status: running(), geantwortet: true }, card: "connected" },
    { name: "loading", id: "openai", slot: managed, hook: { status: running({ healthy: false }), geantwortet: true }, card: null },
    { name: "stopped", id: "openai", slot: managed, hook: { status: stopped, geantwortet: true }, card: "stopped" },
    { name: "failed read", id: "openai", slot: managed, hook: { status: null, geantwortet: true }, card: "stopped" },
  ])("card status: $name", ({ id, slot, hook, card }) => {
    expect(engineCardStatus(id, slot, hook)).toBe(card);
  });
});

describe("useEngineStatus", () => {
  let shell: FakeShell | null = null;
  let root: Root;
  let host: HTMLElement;
  let seen: EngineStatusHook;
  let paused = false;

  function Probe() {
    seen = useEngineStatus(() => paused);
    return null;
  }
  const reads = () => shell!.calls.filter((call) => call.cmd === "bundled_engine_status").length;

  beforeEach(() => {
    vi.useFakeTimers();
    paused = false;
    host = document.createElement("div");
    root = createRoot(host);
  });
  afterEach(() => {
    act(() => root.unmount());
    shell?.uninstall();
    shell = null;
    resetBridgeForTests();
    vi.useRealTimers();
  });

  it("reads at once, every 3 s unless paused, and when the sidecar goes", async () => {
    let answer: EngineStatus | Error = running();
    shell = installFakeShell({
      bundled_engine_status: () => {
        if (answer instanceof Error) throw answer;
        return answer;
      },
    });
    await act(async () => root.render(<Probe />));
    expect(reads()).toBe(1);
    expect(seen.geantwortet).toBe(true);
    expect(seen.status?.port).toBe(8127);

    paused = true;
    await act(async () => vi.advanceTimersByTime(3_000));
    expect(reads()).toBe(1);

    answer = new Error("bridge gone");
    await act(async () => window.dispatchEvent(new Event("kh-sidecar-gone")));
    expect(reads()).toBe(2);
    expect(seen.status).toBeNull();
    expect(seen.geantwortet).toBe(true);

    paused = false;
    answer = stopped;
    await act(async () => vi.advanceTimersByTime(3_000));
    expect(reads()).toBe(3);
    expect(seen.status?.running).toBe(false);

    act(() => root.unmount());
    await act(async () => vi.advanceTimersByTime(9_000));
    window.dispatchEvent(new Event("kh-sidecar-gone"));
    expect(reads()).toBe(3);
    root = createRoot(host);
  });

  it("reads nothing outside the desktop shell", async () => {
    await act(async () => root.render(<Probe />));
    await act(async () => vi.advanceTimersByTime(6_000));
    expect(seen.geantwortet).toBe(false);
    expect(seen.status).toBeNull();
  });
});
