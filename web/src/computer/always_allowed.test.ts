// Taking an app off the list, with a desktop shell whose commands the test answers.
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { resetBridgeForTests } from "../bridge/backend";
import { removeAlwaysAllowedApp } from "./always_allowed";
import { loadComputer, useComputerUseStore } from "./computer_store";

let calls: Array<{ cmd: string; args: unknown }> = [];
let answer: (cmd: string) => unknown;

beforeEach(() => {
  calls = [];
  resetBridgeForTests();
  (window as unknown as Record<string, unknown>).__VELTO_SHELL__ = {
    label: "main",
    invoke: async (cmd: string, args: unknown) => {
      // The page's own log lines go through the shell too.
      if (cmd !== "computer_session_revoke_app") return null;
      calls.push({ cmd, args });
      return answer(cmd);
    },
  };
  useComputerUseStore.setState({ ...loadComputer({ alwaysAllowed: [{ key: "gedit", name: "Text Editor" }, { key: "calc" }] }), session: null });
});
afterEach(() => {
  delete (window as unknown as Record<string, unknown>).__VELTO_SHELL__;
  resetBridgeForTests();
});

const keys = () => useComputerUseStore.getState().alwaysAllowed.map((app) => app.key);

describe("removeAlwaysAllowedApp", () => {
  it.each([
    { name: "no session: only the list", session: null, reply: () => ({}), calls: 0, after: null },
    { name: "a running session is revoked and its answer taken", session: "s-1", reply: () => ({ session: { id: "s-1" } }), calls: 1, after: "s-1" },
    { name: "a failed revoke still takes the app off the list", session: "s-1", reply: () => Promise.reject("Command computer_session_revoke_app not found"), calls: 1, after: "s-1" },
  ])("$name", async ({ session, reply, calls: count, after }) => {
    answer = reply;
    useComputerUseStore.getState().setSession(session);
    await removeAlwaysAllowedApp("GEDIT");
    expect(keys()).toEqual(["calc"]);
    expect(calls).toHaveLength(count);
    if (count) expect(calls[0]).toEqual({ cmd: "computer_session_revoke_app", args: { sessionId: "s-1", appKey: "gedit" } });
    expect(useComputerUseStore.getState().session).toBe(after);
  });
});
