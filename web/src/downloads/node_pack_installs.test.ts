// Installing catalogue node packs by key and finding the ones ComfyUI lacks,
// against a fake shell and a fixture catalogue.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { resetBridgeForTests } from "../bridge/backend";
import { installFakeShell, type FakeShell, type Handler } from "../bridge/test_shell";
import { getAllNodeInfo, resetComfyCachesForTests } from "../comfy/catalogue";
import { clearCapabilityCache, getModelCapabilities } from "../comfy/models/capabilities";
import { setNodeCatalogueReader } from "../comfy/models/sources";
import { setNodePackCatalogue } from "../comfy/node_pack_catalogue";
import { RMBG_PIN, TEST_NODE_PACK_CATALOGUE } from "../comfy/node_pack_test_catalogue";
import { installNodePacks, missingNodePacks } from "./node_pack_installs";

const REFUSED = "proxy_localhost: Failed to connect to localhost port 8188 after 0 ms: Couldn't connect to server";
const LISTED = { UnetLoaderGGUF: {}, VHS_VideoCombine: {}, LoadFramePackModel: {}, FramePackSampler: {} };

let shell: FakeShell;
const use = (handlers: Record<string, Handler>) => (shell = installFakeShell(handlers));
const sent = (cmd: string) => shell.calls.filter((call) => call.cmd === cmd).map((call) => call.args);

beforeEach(() => {
  vi.useFakeTimers();
  resetBridgeForTests();
  resetComfyCachesForTests();
  clearCapabilityCache();
  setNodePackCatalogue(TEST_NODE_PACK_CATALOGUE);
});
afterEach(() => {
  shell?.uninstall();
  setNodePackCatalogue(null);
  setNodeCatalogueReader(null);
  vi.restoreAllMocks();
  vi.useRealTimers();
});

describe("missingNodePacks", () => {
  it.each([
    ["the packs whose required nodes are not all listed", () => JSON.stringify(LISTED), ["rmbg", "videohelpersuite"]],
    ["every key when ComfyUI does not answer", () => Promise.reject(REFUSED), ["gguf", "rmbg", "videohelpersuite", "framepack-wrapper", "unknown"]],
    ["every key when the list fails", () => Promise.reject("HTTP 500: boom"), ["gguf", "rmbg", "videohelpersuite", "framepack-wrapper", "unknown"]],
  ])("%s", async (_name, answer, missing) => {
    vi.spyOn(console, "log").mockImplementation(() => {});
    use({ proxy_localhost: answer });
    expect(await missingNodePacks(["gguf", "rmbg", "videohelpersuite", "framepack-wrapper", "unknown"])).toEqual(missing);
  });
});

describe("installNodePacks", () => {
  const installed = { status: "installed", path: "/c/custom_nodes/x" };

  it("installs in order with labels, pins what the catalogue pins, then restarts ComfyUI", async () => {
    let running = true;
    use({
      install_custom_node: () => installed,
      stop_comfyui: () => {
        running = false;
        return null;
      },
      comfyui_status: () => ({ running }),
      start_comfyui: () => null,
    });
    const labels: string[] = [];
    const outcome = await installNodePacks(["rmbg", "gguf"], { onProgress: (label) => labels.push(label), restart: true });
    expect(outcome).toEqual({ installed: ["rmbg", "gguf"], failed: [] });
    expect(labels).toEqual(["Installing ComfyUI-RMBG…", "Installing ComfyUI-GGUF…", "Restarting ComfyUI so the new nodes register…"]);
    expect(sent("install_custom_node")).toEqual([
      { repoUrl: TEST_NODE_PACK_CATALOGUE.rmbg.repo, nodeName: "ComfyUI-RMBG", commit: RMBG_PIN },
      { repoUrl: TEST_NODE_PACK_CATALOGUE.gguf.repo, nodeName: "ComfyUI-GGUF" },
    ]);
    expect(shell.calls.map((call) => call.cmd).slice(-3)).toEqual(["stop_comfyui", "comfyui_status", "start_comfyui"]);
  });

  it.each([
    ["an unexpected status", () => ({ status: "exists" }), 'ComfyUI-RMBG: backend reported status "exists"'],
    ["a command failure", () => Promise.reject("Refusing to install: invalid custom-node name."), "Refusing to install: invalid custom-node name."],
  ])("with keepGoing, %s is answered and the next pack still installs", async (_name, failing, error) => {
    use({ install_custom_node: (args) => (args.nodeName === "ComfyUI-RMBG" ? failing() : installed) });
    const outcome = await installNodePacks(["rmbg", "gguf"], { keepGoing: true });
    expect(outcome).toEqual({ installed: ["gguf"], failed: [{ key: "rmbg", name: "ComfyUI-RMBG", error }] });
  });

  it("without keepGoing, throws at the first failure and sends nothing after it, nor restarts", async () => {
    use({ install_custom_node: () => ({ status: "exists" }), stop_comfyui: () => null });
    await expect(installNodePacks(["rmbg", "gguf"], { restart: true })).rejects.toThrow(
      'Failed to install ComfyUI-RMBG: ComfyUI-RMBG: backend reported status "exists"',
    );
    expect(sent("install_custom_node")).toHaveLength(1);
    expect(sent("stop_comfyui")).toHaveLength(0);
  });

  it("refuses a key the catalogue does not know without sending it", async () => {
    use({ install_custom_node: () => installed });
    await expect(installNodePacks(["nope"])).rejects.toThrow('Failed to install nope: "nope" is not a node pack Velto AI knows.');
    expect(sent("install_custom_node")).toHaveLength(0);
  });

  it("fails the restart with its text when ComfyUI keeps answering after the stop", async () => {
    use({ install_custom_node: () => installed, stop_comfyui: () => null, comfyui_status: () => ({ running: true }) });
    const done = installNodePacks(["gguf"], { restart: true });
    const checked = expect(done).rejects.toThrow("ComfyUI is still running after the stop, so it was probably started outside Velto AI.");
    await vi.advanceTimersByTimeAsync(5 * 2000);
    await checked;
    expect(sent("start_comfyui")).toHaveLength(0);
  });

  it.each([
    ["after success", () => installed],
    ["after a failure", () => Promise.reject("git is not installed")],
  ])("forgets the node list and the capabilities %s", async (_name, answer) => {
    vi.spyOn(console, "log").mockImplementation(() => {});
    use({ install_custom_node: answer, proxy_localhost: () => JSON.stringify(LISTED) });
    const capabilityReads = vi.fn(async () => ({}));
    setNodeCatalogueReader(capabilityReads);
    await getAllNodeInfo();
    await getModelCapabilities("model.safetensors");
    await installNodePacks(["gguf"], { keepGoing: true });
    await getAllNodeInfo();
    await getModelCapabilities("model.safetensors");
    expect(sent("proxy_localhost")).toHaveLength(2);
    expect(capabilityReads).toHaveBeenCalledTimes(2);
  });
});
