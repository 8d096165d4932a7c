import { afterEach, describe, expect, it } from "vitest";
import { installFakeShell, type FakeShell } from "../../bridge/test_shell";
import { resetBridgeForTests } from "../../bridge/backend";
import { noteFirstFramePainted } from "../../boot/first_frame";
import { runStartupStep } from "./startup_step";

let shell: FakeShell | null = null;
afterEach(() => {
  shell?.uninstall();
  shell = null;
  resetBridgeForTests();
});

describe("start-up step", () => {
  it("reads the token only after the first painted frame", async () => {
    shell = installFakeShell({ set_gpu_selection: () => null, secret_get: () => "hf_x", set_hf_token: () => null });
    const step = runStartupStep({});
    await new Promise((r) => setTimeout(r, 0));
    expect(shell.calls.map((c) => c.cmd)).toEqual(["set_gpu_selection"]);
    noteFirstFramePainted();
    await step;
    expect(shell.calls.map((c) => c.cmd)).toEqual(["set_gpu_selection", "secret_get", "set_hf_token"]);
  });

  it("sends the GPU choice, then reads the token, ignoring both failures", async () => {
    shell = installFakeShell({
      set_gpu_selection: () => Promise.reject("set_gpu_selection is not available in this version yet."),
      secret_get: () => Promise.reject("keychain unavailable"),
    });
    await runStartupStep({ gpuVendor: "", gpuIndices: "bad" });
    expect(shell.calls).toEqual([
      { cmd: "set_gpu_selection", args: { selection: { vendor: "auto", indices: [] } } },
      { cmd: "secret_get", args: { account: "huggingface-token" } },
    ]);
  });

  it("hands a stored token to set_hf_token", async () => {
    shell = installFakeShell({ set_gpu_selection: () => null, secret_get: () => "hf_x", set_hf_token: () => null });
    await runStartupStep({ gpuVendor: "nvidia", gpuIndices: [1] });
    expect(shell.calls.map((c) => c.cmd)).toEqual(["set_gpu_selection", "secret_get", "set_hf_token"]);
    expect(shell.calls[2].args).toEqual({ args: { token: "hf_x" } });
  });
});
