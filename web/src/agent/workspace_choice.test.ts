import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { resetBridgeForTests } from "../bridge/backend";
import { installFakeShell, type FakeShell } from "../bridge/test_shell";
import { useAgentModeStore } from "./agent_mode_store";
import { pickWorkspaceFolder, reuseLastFolder } from "./workspace_choice";
import { forgetWorkspaceDirsForTests, workspaceSlugFor } from "./workspace_slug";

let shell: FakeShell;
beforeEach(() => {
  resetBridgeForTests();
  forgetWorkspaceDirsForTests();
  useAgentModeStore.setState({ workspaces: {}, workspaceSlugs: {}, lastFolder: null });
  shell = installFakeShell({ pick_folder: () => "/home/u/repo", list_agent_workspaces: () => ["notes-abc123"] });
});
afterEach(() => shell.uninstall());

describe("workspace choice", () => {
  it("binds a picked folder and adds extra repos once each", async () => {
    expect(await pickWorkspaceFolder("c")).toEqual({ ok: true, path: "/home/u/repo" });
    expect(shell.calls[0]).toEqual({ cmd: "pick_folder", args: { asWorkspace: true } });
    shell.handlers.pick_folder = () => "/home/u/other/";
    await pickWorkspaceFolder("c", true);
    await pickWorkspaceFolder("c", true);
    shell.handlers.pick_folder = () => "/home/u/repo/";
    await pickWorkspaceFolder("c", true);
    expect(useAgentModeStore.getState().workspaces.c).toEqual({ kind: "folder", path: "/home/u/repo", extraPaths: ["/home/u/other/"] });
  });

  it("checks the last folder before using it again", async () => {
    useAgentModeStore.setState({ lastFolder: "/gone" });
    shell.handlers.validate_workspace_folder = () => {
      throw new Error("the folder does not exist");
    };
    expect(await reuseLastFolder("c")).toEqual({
      ok: false,
      error: 'Cannot use "/gone" as the workspace: the folder does not exist. The folder was not taken. Choose one with "Pick a folder…" instead.',
    });
    expect(useAgentModeStore.getState().workspaces.c).toBeUndefined();
    shell.handlers.pick_folder = () => {
      throw new Error("");
    };
    expect(await pickWorkspaceFolder("c")).toEqual({ ok: false, error: "Folder picker unavailable (bridge offline?)" });
  });

  it("pins the slug, reusing an existing folder and asking the backend once", async () => {
    expect(await workspaceSlugFor("abc123-xyz", "Notes")).toBe("notes-abc123");
    expect(await workspaceSlugFor("ffff00", "My Chat!")).toBe("my-chat-ffff00");
    expect(await workspaceSlugFor("ffff00", "Renamed")).toBe("my-chat-ffff00");
    expect(shell.calls.filter((c) => c.cmd === "list_agent_workspaces")).toHaveLength(1);
  });
});
