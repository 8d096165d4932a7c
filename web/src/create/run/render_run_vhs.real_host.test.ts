// A video render on a ComfyUI that can only write animated WebP, answered
// "install": a real `velto --browser` starts the ComfyUI folder (the
// stand-in's main.py in a venv with the tiny torch), clones the
// VideoHelperSuite pack from a local bare repository that git's `insteadOf`
// puts in GitHub's place, restarts ComfyUI, which then lists the pack's
// nodes, and the render comes back as an MP4. The shell globals cannot be
// removed again, so this file has them to itself.
import { spawnSync } from "node:child_process";
import { copyFileSync, existsSync, mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { createServer } from "node:net";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { afterAll, beforeAll, describe, expect, it, vi } from "vitest";
import { backendCall } from "../../bridge/backend";
import { ComfyWebSocketClient } from "../../comfy";
import { setComfyHost, setComfyPort } from "../../comfy/address";
import { browserHostAvailable, installHostShell, startBrowserHost, type BrowserHost } from "../../testing/browser_host";
import { waitFor } from "../../testing/comfy_standin";
import { STANDINS_DIR } from "../../testing/standin";
import { plugCreateCatalogue } from "../catalogue";
import { resetCreateStoreForTests, useCreateStore } from "../create_store";
import { scenarioCatalogue } from "../workflows/testing/generic_catalogue";
import { setRenderDepsForTests } from "./deps";
import { generate } from "./render_run";

vi.setConfig({ testTimeout: 180_000, hookTimeout: 60_000 });

const RUN = browserHostAvailable() || process.env.CI === "true";

const MODEL = "wan2.1_t2v_1.3B.safetensors";
const WAN = { unets: [MODEL], vaes: ["wan_2.1_vae.safetensors"], textEncoders: ["umt5_xxl_fp8_e4m3fn_scaled.safetensors"] };
const CLIP = "a_lighthouse_00001.mp4";

// The pack as its repository holds it: the two nodes the catalogue requires,
// VHS_VideoCombine with the inputs the video graph wires.
const PACK_INIT = `class VideoCombine:
    @classmethod
    def INPUT_TYPES(cls):
        return {"required": {"images": ("IMAGE",), "frame_rate": ("FLOAT", {"default": 8}),
                             "loop_count": ("INT", {"default": 0}), "filename_prefix": ("STRING", {"default": "AnimateDiff"}),
                             "format": (["image/gif", "video/h264-mp4"],), "pingpong": ("BOOLEAN", {"default": False}),
                             "save_output": ("BOOLEAN", {"default": True})}}
    RETURN_TYPES = ("VHS_FILENAMES",)


class LoadVideo:
    @classmethod
    def INPUT_TYPES(cls):
        return {"required": {"video": ("STRING", {"default": ""})}}
    RETURN_TYPES = ("IMAGE",)


NODE_CLASS_MAPPINGS = {"VHS_VideoCombine": VideoCombine, "VHS_LoadVideo": LoadVideo}
`;

function run(command: string, args: string[], cwd?: string): string {
  const result = spawnSync(command, args, { cwd, encoding: "utf8" });
  if (result.status !== 0) throw new Error(`${command} ${args.join(" ")} failed: ${result.stderr}`);
  return result.stdout.trim();
}

function git(cwd: string, ...args: string[]): string {
  return run("git", ["-c", "user.name=Pack Author", "-c", "user.email=author@example.invalid", ...args], cwd);
}

function freePort(): Promise<number> {
  return new Promise((resolve) => {
    const probe = createServer();
    probe.listen(0, "127.0.0.1", () => {
      const { port } = probe.address() as { port: number };
      probe.close(() => resolve(port));
    });
  });
}

/** A bare repository at repos/Kosinkadink/ComfyUI-VideoHelperSuite holding the pack. */
function packRepository(root: string, repos: string): void {
  const bare = join(repos, "Kosinkadink", "ComfyUI-VideoHelperSuite");
  mkdirSync(bare, { recursive: true });
  git(bare, "init", "--bare", "-q", "-b", "main");
  const work = mkdtempSync(join(root, "pack-work-"));
  git(work, "init", "-q", "-b", "main");
  writeFileSync(join(work, "__init__.py"), PACK_INIT);
  git(work, "add", "__init__.py");
  git(work, "commit", "-q", "-m", "The video nodes");
  git(work, "push", "-q", bare, "main");
}

/** A ComfyUI folder: the stand-in's main.py with its API server, and a venv holding the tiny torch. */
function comfyFolder(folder: string, state: Record<string, unknown>): void {
  mkdirSync(join(folder, "comfy"), { recursive: true });
  for (const file of ["main.py", "api_server.py", "upload_receiver.py"]) copyFileSync(join(STANDINS_DIR, "comfyui", file), join(folder, file));
  copyFileSync(join(STANDINS_DIR, "comfyui", "comfy", "__init__.py"), join(folder, "comfy", "__init__.py"));
  writeFileSync(join(folder, "standin.json"), JSON.stringify({ state }));
  const venv = join(folder, "venv");
  run("/usr/bin/python3", ["-m", "venv", "--without-pip", venv]);
  const version = run(join(venv, "bin", "python"), ["-c", "import sys; print('python%d.%d' % sys.version_info[:2])"]);
  const torch = join(venv, "lib", version, "site-packages", "torch");
  mkdirSync(torch, { recursive: true });
  copyFileSync(join(STANDINS_DIR, "torch", "__init__.py"), join(torch, "__init__.py"));
  writeFileSync(join(torch, "answer.txt"), "none");
}

describe.skipIf(!RUN)("the VideoHelperSuite answer on the real road", () => {
  let host: BrowserHost;
  let root: string;
  let comfy: string;
  let port: number;

  beforeAll(async () => {
    // As the program does at start: the node packs it can install by key.
    plugCreateCatalogue();
    root = mkdtempSync(join(tmpdir(), "render-vhs-"));
    const repos = join(root, "repos");
    packRepository(root, repos);
    comfy = join(root, "ComfyUI");
    comfyFolder(comfy, {
      object_info: scenarioCatalogue({ ...WAN, without: ["VHS_VideoCombine"] }),
      on_prompt: {
        history: {
          outputs: { "9": { gifs: [{ filename: CLIP, subfolder: "", type: "output", format: "video/h264-mp4" }] } },
          status: { status_str: "success", completed: true, messages: [] },
        },
        events: [
          { type: "execution_start", data: { prompt_id: "PROMPT_ID" } },
          { type: "execution_complete", data: { prompt_id: "PROMPT_ID" } },
        ],
      },
    });
    host = await startBrowserHost();
    await installHostShell(host);
    // The host's git (HOME is the host's own) sends GitHub links to the local repositories.
    writeFileSync(join(host.root, "home", ".gitconfig"), `[url "file://${repos}/"]\n\tinsteadOf = https://github.com/\n`);
    port = await freePort();
    await backendCall("set_comfyui_path", { path: comfy });
    await backendCall("set_comfyui_port", { port });
    setComfyHost("127.0.0.1");
    setComfyPort(port);
  });

  afterAll(async () => {
    setRenderDepsForTests();
    await backendCall("stop_comfyui").catch(() => {});
    await backendCall("comfy_ws_disconnect").catch(() => {});
    await host?.stop();
    if (root) rmSync(root, { recursive: true, force: true });
  });

  it("installs the pack, restarts ComfyUI and renders an MP4", async () => {
    const clientId = "vhs-road-" + Math.random().toString(36).slice(2);
    setRenderDepsForTests({ clientId, ws: new ComfyWebSocketClient({ clientId }) });
    resetCreateStoreForTests();
    useCreateStore.setState({
      backend: "local",
      mode: "video",
      videoSubMode: "t2v",
      videoModel: MODEL,
      videoModelList: [{ name: MODEL, type: "wan" }],
      prompt: "a lighthouse at dusk",
      negativePrompt: "",
      steps: 4,
      cfgScale: 5,
      width: 480,
      height: 320,
      frames: 17,
      fps: 16,
      seed: 7,
    } as never);
    const labels: string[] = [];
    const stop = useCreateStore.subscribe((s) => {
      if (labels.at(-1) !== s.progressText) labels.push(s.progressText);
    });

    const render = generate();
    // ComfyUI was not running: the run starts it, then asks.
    const answer = await waitFor(() => useCreateStore.getState().vhsInstallPrompt, "the VideoHelperSuite question", 60_000);
    expect(existsSync(join(comfy, "custom_nodes"))).toBe(false);
    answer("install");
    await render;
    stop();

    const state = useCreateStore.getState();
    expect(state.error).toBeNull();
    expect(existsSync(join(comfy, "custom_nodes", "ComfyUI-VideoHelperSuite", "__init__.py"))).toBe(true);
    const catalogue = (await (await fetch(`http://127.0.0.1:${port}/object_info`)).json()) as Record<string, unknown>;
    expect(Object.keys(catalogue)).toEqual(expect.arrayContaining(["VHS_VideoCombine", "VHS_LoadVideo"]));
    // The restarted ComfyUI saw one prompt, and it writes MP4.
    const log = (await (await fetch(`http://127.0.0.1:${port}/__log`)).json()) as { method: string; path: string; body: string }[];
    const prompts = log.filter((r) => r.method === "POST" && r.path === "/prompt").map((r) => JSON.parse(r.body).prompt as Record<string, { class_type: string; inputs: Record<string, unknown> }>);
    expect(prompts).toHaveLength(1);
    const combine = Object.values(prompts[0]).find((n) => n.class_type === "VHS_VideoCombine");
    expect(combine?.inputs.format).toBe("video/h264-mp4");
    expect(labels).toEqual(
      expect.arrayContaining(["Installing VHS_VideoCombine (git clone + pip)...", "Restarting ComfyUI to register the new node...", "VHS installed, generating MP4..."]),
    );
    expect(labels.indexOf("VHS installed, generating MP4...")).toBeLessThan(labels.indexOf("Submitting to ComfyUI..."));
    expect(state.gallery.map((item) => [item.type, item.filename])).toEqual([["video", CLIP]]);
  });
});
