import { act, type ReactElement } from "react";
import { createRoot, type Root } from "react-dom/client";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { resetBridgeForTests } from "../bridge/backend";
import { installFakeShell, type FakeShell } from "../bridge/test_shell";
import { useAgentModeStore } from "./agent_mode_store";
import { AgentWorkspaceDialog } from "./AgentWorkspaceDialog";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

let shell: FakeShell;
let root: Root;
let host: HTMLElement;

beforeEach(() => {
  resetBridgeForTests();
  useAgentModeStore.setState({ workspaces: {}, lastFolder: null });
  shell = installFakeShell({ pick_folder: () => "/home/u/repo", validate_workspace_folder: () => null });
  host = document.createElement("div");
  document.body.appendChild(host);
  root = createRoot(host);
});
afterEach(() => {
  act(() => root.unmount());
  host.remove();
  document.body.innerHTML = "";
  shell.uninstall();
});

function render(element: ReactElement) {
  act(() => root.render(element));
}
async function click(label: string) {
  const button = [...document.querySelectorAll("button")].find((b) => b.textContent?.startsWith(label));
  if (!button) throw new Error(`no button "${label}"`);
  await act(async () => button.click());
}
const alertText = () => document.querySelector('[role="alert"]')?.textContent ?? null;
const dialogTitle = () => document.querySelector('[role="dialog"] h2')?.textContent;

describe("agent workspace dialog", () => {
  it("binds a picked folder and closes; a cancelled picker keeps it open; a broken one says so", async () => {
    const onClose = vi.fn();
    render(<AgentWorkspaceDialog open conversationId="c" onClose={onClose} />);
    expect(dialogTitle()).toBe("Where should the agent work?");

    shell.handlers.pick_folder = () => null;
    await click("Pick a folder…");
    expect(onClose).not.toHaveBeenCalled();
    expect(useAgentModeStore.getState().workspaces.c).toBeUndefined();

    shell.handlers.pick_folder = () => {
      throw new Error("");
    };
    await click("Pick a folder…");
    expect(alertText()).toBe("Folder picker unavailable (bridge offline?)");

    shell.handlers.pick_folder = () => "/home/u/repo";
    await click("Pick a folder…");
    expect(shell.calls.filter((c) => c.cmd === "pick_folder").at(-1)?.args).toEqual({ asWorkspace: true });
    expect(useAgentModeStore.getState().workspaces.c).toEqual({ kind: "folder", path: "/home/u/repo", extraPaths: [] });
    expect(onClose).toHaveBeenCalledTimes(1);
  });

  it("offers the last folder only after the backend accepts it", async () => {
    useAgentModeStore.setState({ lastFolder: "/gone" });
    const onClose = vi.fn();
    shell.handlers.validate_workspace_folder = () => {
      throw new Error("the folder does not exist");
    };
    render(<AgentWorkspaceDialog open conversationId="c" onClose={onClose} />);
    await click("Last folder");
    expect(alertText()).toBe('Cannot use "/gone" as the workspace: the folder does not exist. The folder was not taken. Choose one with "Pick a folder…" instead.');
    expect(useAgentModeStore.getState().workspaces.c).toBeUndefined();
    expect(onClose).not.toHaveBeenCalled();

    shell.handlers.validate_workspace_folder = () => null;
    await click("Last folder");
    expect(useAgentModeStore.getState().workspaces.c).toMatchObject({ kind: "folder", path: "/gone" });
    expect(onClose).toHaveBeenCalledTimes(1);
  });

  it("goes back to the sandbox", async () => {
    useAgentModeStore.setState({ workspaces: { c: { kind: "folder", path: "/home/u/repo" } }, lastFolder: "/home/u/repo" });
    const onClose = vi.fn();
    render(<AgentWorkspaceDialog open conversationId="c" onClose={onClose} />);
    expect(document.body.textContent).not.toContain("Last folder");
    await click("Sandbox");
    expect(useAgentModeStore.getState().workspaces.c).toBeUndefined();
    expect(onClose).toHaveBeenCalled();
  });

  it("adds repos beside the bound folder and stays open for more", async () => {
    useAgentModeStore.setState({ workspaces: { c: { kind: "folder", path: "/home/u/repo", extraPaths: [] } } });
    const onClose = vi.fn();
    render(<AgentWorkspaceDialog open addRepos conversationId="c" onClose={onClose} />);
    expect(dialogTitle()).toBe("Add more repos?");
    shell.handlers.pick_folder = () => "/home/u/lib";
    await click("Pick a folder…");
    await click("Pick a folder…");
    expect(useAgentModeStore.getState().workspaces.c).toEqual({ kind: "folder", path: "/home/u/repo", extraPaths: ["/home/u/lib"] });
    expect([...document.querySelectorAll("li")].map((li) => li.textContent)).toEqual(["/home/u/repo", "/home/u/lib"]);
    expect(onClose).not.toHaveBeenCalled();
    await click("Done");
    expect(onClose).toHaveBeenCalledTimes(1);
  });
});
