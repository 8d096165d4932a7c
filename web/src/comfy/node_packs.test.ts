// The node-pack client: the link check, which packs can be updated, what the
// install, update and removal send and make of the answers, and the log
// follower.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { resetBridgeForTests } from "../bridge/backend";
import { installFakeShell, type FakeShell, type Handler } from "../bridge/test_shell";
import { NodePackLogFollower } from "./node_pack_log";
import { installPackFromLink, listNodePacks, packUpdateRefusal, removePack, updatePack, type NodePack } from "./node_packs";
import { LINK_HINT, validateRepoLink } from "./pack_link";
import { setNodePackCatalogue } from "./node_pack_catalogue";
import { RMBG_PIN, TEST_NODE_PACK_CATALOGUE } from "./node_pack_test_catalogue";

const H = LINK_HINT;

describe("validateRepoLink", () => {
  it("hints at the expected form", () => {
    expect(H).toBe("Paste the https link of the repository, for example https://github.com/owner/repo.");
  });

  it.each([
    ["https://github.com/comfyanonymous/ComfyUI_examples", "https://github.com/comfyanonymous/ComfyUI_examples", "ComfyUI_examples"],
    ["  https://WWW.GitHub.com/Owner/Repo.git/  ", "https://github.com/Owner/Repo", "Repo"],
    ["https://gitlab.com/group/sub/project", "https://gitlab.com/group/sub/project", "project"],
    ["https://gitlab.com/a/b/c/d.git", "https://gitlab.com/a/b/c/d", "d"],
    ["https://codeberg.org/who/pack-1.2_x", "https://codeberg.org/who/pack-1.2_x", "pack-1.2_x"],
  ])("accepts %j", (link, url, folder) => {
    expect(validateRepoLink(link)).toEqual({ ok: true, url, folder });
  });

  it.each([
    ["empty", "   ", H],
    ["no path after the host", "https://github.com/", "That is not a link to a repository. " + H],
    ["owner only", "https://github.com/owner", "That is not a link to a repository. " + H],
    ["http", "http://github.com/owner/repo", "Only https links are accepted. " + H],
    ["upper-case scheme", "HTTPS://github.com/owner/repo", "Only https links are accepted. " + H],
    ["a query", "https://github.com/owner/repo?tab=readme", "That link carries extra parts Velto AI does not accept. " + H],
    ["credentials", "https://me@github.com/owner/repo", "That link carries extra parts Velto AI does not accept. " + H],
    ["an escape", "https://github.com/owner/re%70o", "That link carries extra parts Velto AI does not accept. " + H],
    ["inner space", "https://github.com/owner/my repo", "That link is not a plain repository link. " + H],
    ["a control character", "https://github.com/owner/repo\u0007", "That link is not a plain repository link. " + H],
    ["over 512 characters", "https://github.com/owner/" + "r".repeat(500), "That link is not a plain repository link. " + H],
    ["another host", "https://example.com/owner/repo", "Velto AI installs node packs from github.com, gitlab.com and codeberg.org only. " + H],
    ["a look-alike host", "https://github.com.evil.example/owner/repo", "Velto AI installs node packs from github.com, gitlab.com and codeberg.org only. " + H],
    ["a GitHub file view", "https://github.com/owner/repo/tree/main", "That is not a link to a repository. " + H],
    ["GitLab deeper than 4", "https://gitlab.com/a/b/c/d/e", "That is not a link to a repository. " + H],
    ["a GitLab tree view", "https://gitlab.com/group/project/-/tree", "That link points into a repository, not at it. " + H],
    ["a GitLab blob segment", "https://gitlab.com/group/BLOB", "That link points into a repository, not at it. " + H],
    ["an empty segment", "https://github.com/owner//repo", "That is not a link to a repository. " + H],
    ["a dot segment", "https://github.com/owner/.hidden", "That is not a link to a repository. " + H],
    ["double dots", "https://github.com/owner/a..b", "That is not a link to a repository. " + H],
  ])("refuses %s", (_name, link, reason) => {
    expect(validateRepoLink(link)).toEqual({ ok: false, reason });
  });
});

const pack = (fields: Partial<NodePack> = {}): NodePack => ({
  folder: "pack",
  name: "pack",
  enabled: true,
  inDisabledDir: false,
  kind: "git",
  origin: "https://github.com/owner/pack.git",
  branch: "main",
  commit: "abc1234",
  committedAt: "2025-01-02T03:04:05+00:00",
  hasRequirements: false,
  ...fields,
});

describe("packUpdateRefusal", () => {
  it.each([
    ["a single file", { kind: "file" as const, origin: null }, "A single file has no source Velto AI can update it from."],
    ["a plain folder", { kind: "folder" as const, origin: null }, "This folder is not a git checkout, so Velto AI cannot update it."],
    ["a disabled checkout", { enabled: false }, "This pack is disabled."],
    ["a checkout without origin", { origin: null }, "This checkout has no origin to update from."],
    ["a foreign host", { origin: "https://git.example.org/owner/pack" }, "Velto AI updates packs from github.com, gitlab.com and codeberg.org only. Update this one with git yourself."],
    ["an ssh origin", { origin: "git@github.com:owner/pack.git" }, "Velto AI updates packs from github.com, gitlab.com and codeberg.org only. Update this one with git yourself."],
    ["an updatable checkout", {}, null],
  ])("%s", (_name, fields, reason) => {
    expect(packUpdateRefusal(pack(fields))).toBe(reason);
  });
});

describe("node-pack operations", () => {
  let shell: FakeShell;
  const use = (handlers: Record<string, Handler>) => (shell = installFakeShell(handlers));
  beforeEach(() => resetBridgeForTests());
  afterEach(() => shell?.uninstall());

  it("installs a checked link as a fresh folder and refuses a bad one before sending anything", async () => {
    use({ install_custom_node: () => ({ status: "installed", path: "/c/custom_nodes/Repo" }) });
    await expect(installPackFromLink("https://www.github.com/Owner/Repo.git")).resolves.toBe("Repo");
    expect(shell.calls).toEqual([
      { cmd: "install_custom_node", args: { repoUrl: "https://github.com/Owner/Repo", nodeName: "Repo", freshOnly: true } },
    ]);
    await expect(installPackFromLink("http://github.com/o/r")).rejects.toThrow("Only https links are accepted. ");
    expect(shell.calls).toHaveLength(1);
  });

  it.each([
    ["an unexpected status", () => ({ status: "skipped" }), 'Repo: backend reported status "skipped"'],
    ["a command failure", () => Promise.reject("Refusing to install: nope"), "Refusing to install: nope"],
  ])("an install with %s fails with its text", async (_name, answer, message) => {
    use({ install_custom_node: answer });
    await expect(installPackFromLink("https://github.com/o/Repo")).rejects.toThrow(message);
  });

  it("updates from the pack's origin and names the pack in a failure", async () => {
    use({ install_custom_node: () => ({ status: "exists" }) });
    await expect(updatePack(pack({ name: "Nice Pack", folder: "nice" }))).rejects.toThrow('Nice Pack: backend reported status "exists"');
    expect(shell.calls[0].args).toEqual({ repoUrl: "https://github.com/owner/pack.git", nodeName: "nice" });
    await expect(updatePack(pack({ kind: "folder" }))).rejects.toThrow("This folder is not a git checkout");
    expect(shell.calls).toHaveLength(1);
  });

  it.each([
    ["a pinned catalogue pack goes to its commit", "https://www.github.com/packs-example/comfyui-rmbg/", { commit: RMBG_PIN }],
    ["an unpinned catalogue pack is pulled", "https://github.com/packs-example/ComfyUI-GGUF", {}],
    ["a pack the catalogue does not know is pulled", "https://github.com/owner/pack.git", {}],
  ])("%s", async (_name, origin, pin) => {
    use({ install_custom_node: () => ({ status: "updated", path: "/c/custom_nodes/p" }) });
    setNodePackCatalogue(TEST_NODE_PACK_CATALOGUE);
    try {
      await updatePack(pack({ origin, folder: "p" }));
    } finally {
      setNodePackCatalogue(null);
    }
    expect(shell.calls).toEqual([{ cmd: "install_custom_node", args: { repoUrl: origin, nodeName: "p", ...pin } }]);
  });

  it.each([
    [{ trashed: true, restarted: true }, true],
    [{ trashed: true, restarted: false }, false],
    [{ trashed: true, restarted: "true" }, false],
    [{ trashed: true, restarted: 1 }, false],
    [{ trashed: true }, false],
    [null, false],
  ])("a removal answering %j restarted ComfyUI: %s", async (answer, restarted) => {
    use({ remove_custom_node: () => answer });
    await expect(removePack(pack({ folder: "old.disabled", inDisabledDir: true }))).resolves.toBe(restarted);
    expect(shell.calls[0].args).toEqual({ folder: "old.disabled", inDisabledDir: true });
  });

  it("lists packs, and a list that cannot be read carries its reason", async () => {
    use({ list_custom_nodes: () => ({ available: true, path: "/c/custom_nodes", packs: [{ folder: "a.disabled", name: "a", enabled: false, kind: "folder" }] }) });
    const listed = await listNodePacks();
    expect(listed).toMatchObject({ available: true, packs: [{ folder: "a.disabled", name: "a", enabled: false, kind: "folder", origin: null }] });
    shell.handlers.list_custom_nodes = () => ({ available: false, reason: "ComfyUI not found. Install ComfyUI first.", packs: [] });
    expect(await listNodePacks()).toEqual({ available: false, reason: "ComfyUI not found. Install ComfyUI first.", packs: [] });
    shell.handlers.list_custom_nodes = () => Promise.reject("list_custom_nodes is not available in this version yet.");
    expect(await listNodePacks()).toEqual({ available: false, reason: "list_custom_nodes is not available in this version yet.", packs: [] });
  });
});

describe("node-pack log follower", () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  // A log that already holds `older` lines; `push` adds more.
  function fakeLog(older: number) {
    const all = Array.from({ length: older }, (_, i) => `old ${i}`);
    const read = vi.fn(async (since?: number) => ({ lines: since === undefined ? [] : all.slice(since), next: all.length }));
    return { read, push: (...lines: string[]) => all.push(...lines) };
  }

  it("shows none of the older lines and keeps the last 300", async () => {
    const log = fakeLog(5);
    let shown: string[] = [];
    const follower = new NodePackLogFollower((lines) => (shown = lines), log.read);
    await follower.start();
    log.push("cloning");
    await vi.advanceTimersByTimeAsync(800);
    expect(shown).toEqual(["cloning"]);
    log.push(...Array.from({ length: 300 }, (_, i) => `line ${i}`));
    await vi.advanceTimersByTimeAsync(800);
    expect(shown).toHaveLength(300);
    expect(shown[0]).toBe("line 0");
    expect(shown[299]).toBe("line 299");
    follower.dispose();
  });

  it("stops polling on stop after reading the last lines once more", async () => {
    const log = fakeLog(0);
    let shown: string[] = [];
    const follower = new NodePackLogFollower((lines) => (shown = lines), log.read);
    await follower.start();
    log.push("done");
    await follower.stop();
    expect(shown).toEqual(["done"]);
    const calls = log.read.mock.calls.length;
    await vi.advanceTimersByTimeAsync(4000);
    expect(log.read.mock.calls.length).toBe(calls);
  });

  it("never runs two polls at once and stays quiet when the start read fails", async () => {
    let release = () => {};
    const read = vi.fn((since?: number) =>
      since === undefined ? Promise.resolve({ lines: [], next: 0 }) : new Promise<{ lines: string[]; next: number }>((resolve) => (release = () => resolve({ lines: ["x"], next: 1 }))),
    );
    const follower = new NodePackLogFollower(() => {}, read);
    await follower.start();
    await vi.advanceTimersByTimeAsync(800 * 4);
    expect(read).toHaveBeenCalledTimes(2);
    release();
    follower.dispose();

    const failing = vi.fn(() => Promise.reject("placeholder"));
    const quiet = new NodePackLogFollower(() => {}, failing);
    await quiet.start();
    await vi.advanceTimersByTimeAsync(800 * 3);
    expect(failing).toHaveBeenCalledTimes(1);
  });
});
