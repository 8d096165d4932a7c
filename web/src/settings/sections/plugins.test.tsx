// The plug-in section against the MCP stand-in run as a real child process.
import { join } from "node:path";
import { act } from "react";
import { createRoot, type Root } from "react-dom/client";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { getToolRegistry } from "../../agent/tool_layer";
import { useMcpStore } from "../../mcp/mcp_store";
import { installShellSpawnStandin, processGone, type ShellSpawnStandin } from "../../testing/shell_spawn";
import { STANDINS_DIR } from "../../testing/standin";
import { PluginsSection } from "./plugins";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

let shell: ShellSpawnStandin;
let host: HTMLDivElement;
let root: Root;
beforeEach(() => {
  localStorage.clear();
  useMcpStore.setState({ servers: [], connectedServers: [], serverTools: {} });
  shell = installShellSpawnStandin({ npx: ["python3", join(STANDINS_DIR, "mcp", "mcp_standin.py")] });
  host = document.createElement("div");
  document.body.appendChild(host);
  root = createRoot(host);
  act(() => root.render(<PluginsSection />));
});
afterEach(async () => {
  for (const server of useMcpStore.getState().servers) {
    const remove = host.querySelector(`[data-mcp-server="${server.id}"] [aria-label="Remove server"]`) as HTMLButtonElement | null;
    if (remove) await act(async () => remove.click());
  }
  act(() => root.unmount());
  host.remove();
  shell.remove();
});

const button = (label: string, within: ParentNode = host) =>
  [...within.querySelectorAll("button")].find((b) => b.getAttribute("aria-label") === label || b.textContent?.trim() === label) as HTMLButtonElement;
const click = (target: HTMLElement) => act(async () => target.click());
const type = async (label: string, value: string) => {
  const field = host.querySelector(`[aria-label="${label}"]`) as HTMLInputElement;
  const setter = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value")!.set!;
  await act(async () => {
    setter.call(field, value);
    field.dispatchEvent(new Event("input", { bubbles: true }));
  });
};
const offered = () => [...host.querySelectorAll("[data-catalogue-entry]")].map((item) => item.getAttribute("data-catalogue-entry"));
const serverRow = () => host.querySelector("[data-mcp-server]")!;

describe("plugins", () => {
  it("a catalogue entry added is no longer offered, shows its note, and returns after removal", async () => {
    await click(button("Add Git"));
    expect(host.querySelector("[data-plugin-message]")!.textContent).toBe("Replace <repo folder> with the repository path.");
    expect((host.querySelector('[aria-label="Args (e.g. -y @modelcontextprotocol/server-filesystem /path)"]') as HTMLInputElement).value).toBe(
      "mcp-server-git --repository <repo folder>",
    );
    await click(button("Add Server"));
    expect(useMcpStore.getState().servers).toMatchObject([{ name: "Git", command: "uvx", args: ["mcp-server-git", "--repository", "<repo", "folder>"], enabled: true }]);
    expect(offered()).not.toContain("git");
    await click(button("Remove server", serverRow()));
    expect(offered()).toContain("git");
  });

  it("keeps Add Server disabled while the name or command is blank", async () => {
    await click(button("Add MCP Server"));
    await type("Server name", "  ");
    await type("Command (only npx or uvx)", "npx");
    expect(button("Add Server").disabled).toBe(true);
    await type("Server name", "Stand-in");
    expect(button("Add Server").disabled).toBe(false);
    await type("Command (only npx or uvx)", " ");
    expect(button("Add Server").disabled).toBe(true);
  });

  it("connects, registers the tools under the server id, and an edit while connected disconnects first", async () => {
    await click(button("Add MCP Server"));
    await type("Server name", "Stand-in");
    await type("Command (only npx or uvx)", "npx");
    await type("Args (e.g. -y @modelcontextprotocol/server-filesystem /path)", "plain");
    await click(button("Add Server"));
    const id = useMcpStore.getState().servers[0].id;
    await click(button("Connect", serverRow()));
    await vi.waitFor(() => expect(useMcpStore.getState().connectedServers).toEqual([id]));
    expect(serverRow().textContent).toMatch(/\d+ tools/);
    expect(serverRow().querySelector("[data-server-tools]")!.textContent).toContain("echo");
    expect(getToolRegistry().getToolByName("echo")).toMatchObject({ source: "external", serverId: id });
    const pid = [...shell.children.keys()][0];

    await click(button("Edit server", serverRow()));
    await type("Server name", "Renamed");
    await click(button("Save Changes"));
    expect(useMcpStore.getState()).toMatchObject({ connectedServers: [], serverTools: {} });
    expect(useMcpStore.getState().servers[0]).toMatchObject({ id, name: "Renamed", args: ["plain"] });
    expect(getToolRegistry().getToolByName("echo")).toBeUndefined();
    await vi.waitFor(async () => expect(await processGone(pid)).toBe(true));
  });

  it("shows why a connect failed", async () => {
    act(() => useMcpStore.getState().addServer({ id: "bad", name: "Bad", command: "node", args: [], enabled: true }));
    await click(button("Connect", serverRow()));
    expect(host.querySelector("[data-plugin-message]")!.textContent).toMatch(/only starts MCP servers\s+through npx or uvx/);
  });
});
