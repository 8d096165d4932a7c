import { afterEach, describe, expect, it, vi } from "vitest";
import { resetBridgeForTests } from "../../bridge/backend";
import { installFakeShell, type FakeShell } from "../../bridge/test_shell";
import { noteFirstFramePainted } from "../../boot/first_frame";
import { useWorkflowStore } from "../../create/workflow_store";
import { runMountCalls } from "./startup";

let shell: FakeShell | null = null;
afterEach(() => {
  shell?.uninstall();
  shell = null;
  resetBridgeForTests();
});

describe("mount calls", () => {
  it("hydrate the CivitAI key from the keychain once the first frame is painted", async () => {
    shell = installFakeShell({ secret_get: ({ account }) => (account === "civitai-api-key" ? "civitai-from-keychain" : null) });
    runMountCalls();
    await new Promise((resolve) => setTimeout(resolve, 0));
    expect(shell.calls.some((call) => call.args.account === "civitai-api-key")).toBe(false);
    noteFirstFramePainted();
    await vi.waitFor(() => expect(useWorkflowStore.getState().civitaiApiKey).toBe("civitai-from-keychain"));
  });
});
