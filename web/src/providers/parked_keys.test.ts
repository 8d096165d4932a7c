import { afterEach, describe, expect, it, vi } from "vitest";
import { resetBridgeForTests } from "../bridge/backend";
import { installFakeShell, type FakeShell } from "../bridge/test_shell";
import { parkKey, parkedKeyId, takeParkedKey } from "./parked_keys";

let shell: FakeShell | null = null;
afterEach(() => {
  shell?.uninstall();
  shell = null;
  resetBridgeForTests();
  vi.restoreAllMocks();
});

describe("parkedKeyId", () => {
  it.each([
    ["LM Studio", "lm-studio"],
    ["  TGI (HuggingFace)  ", "tgi-huggingface"],
    ["--vLLM--", "vllm"],
    ["Ünïcode Sérver", "n-code-s-rver"],
    ["!!!", null],
    ["", null],
    ["a".repeat(70), "a".repeat(64)],
    // cut at 64, then the trailing "-" left by the cut is removed
    ["a".repeat(63) + " b", "a".repeat(63)],
  ])("%j → %j", (name, id) => {
    expect(parkedKeyId(name)).toBe(id);
  });
});

// What reached the application log.
function logged(): string[] {
  return (shell?.calls ?? []).filter((call) => call.cmd === "log_write").map((call) => String(call.args.message));
}

describe("parking keys", () => {
  it("a parked key is read once: the entry is deleted after the read", async () => {
    const values = new Map<string, string>();
    shell = installFakeShell({
      secret_park_set: ({ backendId, value }) => void values.set(String(backendId), String(value)),
      secret_park_get: ({ backendId }) => values.get(String(backendId)) ?? null,
      secret_park_delete: ({ backendId }) => void values.delete(String(backendId)),
    });
    expect(await parkKey("LM Studio", "sk-lm")).toBe(true);
    expect(values.get("lm-studio")).toBe("sk-lm");
    expect(await takeParkedKey("LM Studio")).toBe("sk-lm");
    expect(values.has("lm-studio")).toBe(false);
    expect(await takeParkedKey("LM Studio")).toBe("");
  });

  it.each([
    ["an unavailable keychain is quiet", "secret_park_set: keychain unavailable (no Secret Service)", []],
    ["an unsupported keychain is quiet", "keychain unsupported on this system", []],
    ["another refusal is logged", "account not allowed", ["parked-key: secret_park_set refused"]],
  ])("%s", async (_name, failure, lines) => {
    vi.spyOn(console, "error").mockImplementation(() => {});
    shell = installFakeShell({
      secret_park_set: () => {
        throw failure;
      },
      secret_park_get: () => {
        throw failure;
      },
    });
    expect(await parkKey("LM Studio", "sk-lm")).toBe(false);
    expect(await takeParkedKey("LM Studio")).toBe("");
    const expected = lines.length ? [...lines, "parked-key: secret_park_get refused"] : [];
    expect(logged().map((line) => expected.find((text) => line.includes(text)) ?? line)).toEqual(expected);
  });

  it("outside the desktop shell nothing is parked and nothing is logged", async () => {
    const error = vi.spyOn(console, "error").mockImplementation(() => {});
    expect(await parkKey("LM Studio", "sk-lm")).toBe(false);
    expect(error).not.toHaveBeenCalled();
  });
});
