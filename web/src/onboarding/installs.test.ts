import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { resetBridgeForTests } from "../bridge/backend";
import { installFakeShell, type FakeShell, type Handler } from "../bridge/test_shell";
import { useDownloadStore } from "../downloads/download_store";
import { resetBundledModelsForTests } from "../engine/bundled_models";
import { useModelStore } from "../models/model_store";
import { ONBOARDING_MODELS, type OnboardingModel } from "../models/onboarding_models";
import { resetProviderStoreForTests } from "../providers/provider_store";
import { BROWSER_PREVIEW_TEXT, embedExpectedBytes, installEmbedding } from "./embedding_setup";
import { engineModelName, installStarters, NO_ADDRESS_TEXT, OLLAMA_UNREACHABLE_TEXT, serverTargetFolder, type StarterInstall } from "./starters";

const tick = () => new Promise<void>((resolve) => setTimeout(resolve, 1));
let shell: FakeShell | null = null;

const HUB = "https://huggingface.co";
const small: OnboardingModel = {
  ...ONBOARDING_MODELS[0],
  url: `${HUB}/owner/small-GGUF/resolve/main/Small-7B.Q4_K_M.gguf`,
  file: "Small-7B.Q4_K_M.gguf",
  bytes: 10,
  sha256: "a".repeat(64),
};
const large: OnboardingModel = {
  ...ONBOARDING_MODELS[1],
  url: `${HUB}/owner/large-GGUF/resolve/main/Large-9B-00001-of-00002.gguf`,
  file: "Large-9B-00001-of-00002.gguf",
  bytes: 20,
  sha256: "b".repeat(64),
  projector: { file: "mmproj.gguf", url: `${HUB}/owner/large-GGUF/resolve/main/mmproj.gguf`, bytes: 5, sha256: "c".repeat(64) },
};

// A download backend whose files end as the table says.
function downloads(ends: Record<string, "complete" | "error">, extra: Record<string, Handler> = {}): Record<string, Handler> {
  const started = new Set<string>();
  return {
    detect_model_path: () => "/models",
    download_model_to_path: ({ filename }) => {
      started.add(String(filename));
      return { status: "started" };
    },
    download_progress: () =>
      Object.fromEntries(
        [...started].map((file) => [file, ends[file] === "error" ? { status: "error", error: "checksum mismatch" } : { status: "complete", progress: 1, total: 1 }]),
      ),
    list_bundled_models: () => ({ models: Object.keys(ends).map((file) => ({ name: engineModelName(file), path: `/models/${file}` })), dirs: ["/models"] }),
    swap_bundled_model: ({ modelPath }) => ({ running: true, healthy: true, port: 8127, model_path: modelPath, ctx: 4096 }),
    ...extra,
  };
}

function run(kind: StarterInstall["kind"], models: OnboardingModel[]) {
  const errors: string[] = [];
  const installed: string[] = [];
  const done = installStarters({
    kind,
    models,
    alreadyInstalled: [],
    onDownloading: () => {},
    onInstalled: (model) => installed.push(model.id),
    onError: (text) => errors.push(text),
    sleep: tick,
  });
  return { done, errors, installed };
}

beforeEach(() => {
  resetBridgeForTests();
  resetProviderStoreForTests();
  resetBundledModelsForTests();
  useDownloadStore.setState({ downloads: {}, downloadMeta: {}, bundleGroups: {} });
  useModelStore.setState({ activeModel: null });
});
afterEach(() => {
  useDownloadStore.getState().stopPolling();
  shell?.uninstall();
  shell = null;
});

describe("names and folders", () => {
  it.each([
    ["/models/Qwen-7B.Q4_K_M.gguf", "Qwen-7B.Q4_K_M"],
    ["Large-9B-00001-of-00003.gguf", "Large-9B"],
    ["C:\\m\\x.GGUF", "x"],
  ])("%s is served as %s", (file, name) => expect(engineModelName(file)).toBe(name));

  it.each([
    ["/m", `${HUB}/owner/repo/resolve/main/f.gguf`, "/m/owner/repo"],
    ["/m/", "https://example.test/f.gguf", "/m/"],
  ])("%s with %s downloads into %s", (folder, url, target) => expect(serverTargetFolder(folder, url)).toBe(target));
});

describe("installing starters", () => {
  it("two starters for the built-in engine install both and leave the larger one active; a failed image part is a note", async () => {
    shell = installFakeShell(downloads({ [small.file]: "complete", [large.file]: "complete", "Large-9B-00001-of-00002.mmproj.gguf": "error" }));
    const refreshed: Event[] = [];
    const listen = (event: Event) => refreshed.push(event);
    window.addEventListener("kh-models-refresh", listen);
    const job = run("builtin", [small, large]);
    expect(await job.done).toHaveLength(2);
    window.removeEventListener("kh-models-refresh", listen);
    expect(job.installed).toEqual([small.id, large.id]);
    expect(job.errors).toEqual([`${large.name} is installed, but its image part did not download. You can add it later under Models, Installed.`]);
    expect(useModelStore.getState().activeModel).toBe("openai::Large-9B");
    const swaps = shell.calls.filter((call) => call.cmd === "swap_bundled_model").map((call) => call.args.modelPath);
    expect(swaps.at(-1)).toBe(`/models/${large.file}`);
    const targets = shell.calls.filter((call) => call.cmd === "download_model_to_path").map((call) => [call.args.filename, call.args.destDir, call.args.expectedSha256]);
    expect(targets).toContainEqual([large.file, "/models", large.sha256]);
    expect(useDownloadStore.getState().bundleGroups[large.name]).toEqual([large.file, "Large-9B-00001-of-00002.mmproj.gguf"]);
    expect(refreshed).toHaveLength(1);
  });

  it("a starter without an address and a failed download both name the starter; the next still installs", async () => {
    shell = installFakeShell(downloads({ [small.file]: "error", [large.file]: "complete" }));
    const job = run("builtin", [{ ...small, url: "" }, small, { ...large, projector: undefined }]);
    await job.done;
    expect(job.installed).toEqual([large.id]);
    expect(job.errors).toEqual([`Download failed for ${small.name}: ${NO_ADDRESS_TEXT}`, `Download failed for ${small.name}: checksum mismatch`]);
  });

  it.each<[string, Record<string, Handler>, string]>([
    ["the engine has no such file", { list_bundled_models: () => ({ models: [], dirs: [] }) }, `Model downloaded, but the Velto Engine did not find ${small.file} in its model folder.`],
    ["the engine fails to start", { swap_bundled_model: () => { throw "out of memory"; } }, "Model downloaded, but the Velto Engine failed to start: out of memory"],
    ["no models folder", { detect_model_path: () => { throw "no home"; } }, "Could not create the Velto Engine model folder. Check app permissions and retry."],
  ])("activation or folder failure: %s", async (_name, overrides, error) => {
    shell = installFakeShell(downloads({ [small.file]: "complete" }, overrides));
    const job = run("builtin", [small]);
    await job.done;
    expect(job.errors).toEqual([error]);
  });

  it("an OpenAI-compatible server gets the files under owner and repository without waiting", async () => {
    shell = installFakeShell({ ...downloads({}), download_progress: () => ({}) });
    const job = run("openai-compat", [small]);
    await job.done;
    expect(job.installed).toEqual([small.id]);
    const call = shell.calls.find((entry) => entry.cmd === "download_model_to_path");
    expect(call?.args.destDir).toBe("/models/owner/small-GGUF");
    expect(shell.calls.find((entry) => entry.cmd === "detect_model_path")?.args.provider).toBe("Velto Engine");
  });

  it("Ollama: a stopped Ollama is started and, when it never answers, the step says so", async () => {
    shell = installFakeShell({ proxy_localhost: () => { throw "HTTP 502: down"; }, start_ollama: () => ({}) });
    const job = run("ollama", [small]);
    await job.done;
    expect(job.errors).toEqual([OLLAMA_UNREACHABLE_TEXT]);
    expect(shell.calls.filter((call) => call.cmd === "start_ollama")).toHaveLength(1);
    expect(shell.calls.filter((call) => call.cmd === "proxy_localhost")).toHaveLength(21);
  });

  it("Ollama: once started it pulls the hub reference; an address without one is named and skipped", async () => {
    let up = false;
    shell = installFakeShell({
      proxy_localhost: () => {
        if (!up) throw "HTTP 502: down";
        return JSON.stringify({ models: [] });
      },
      start_ollama: () => {
        up = true;
        return {};
      },
      pull_model_stream: () => ({ status: "success" }),
    });
    const job = run("ollama", [{ ...large, url: "https://example.test/x.gguf" }, small]);
    await job.done;
    expect(job.errors).toEqual([`Download failed for ${large.name}: Cannot derive an Ollama reference for ${large.name}. Try LM Studio instead.`]);
    expect(job.installed).toEqual([small.id]);
    expect(shell.calls.find((call) => call.cmd === "pull_model_stream")?.args.name).toBe("hf.co/owner/small-GGUF:Q4_K_M");
    expect(useDownloadStore.getState().downloads["hf.co/owner/small-GGUF:Q4_K_M"]?.status).toBe("complete");
  });
});

describe("the embedding model", () => {
  it("in a browser preview it asks for the desktop app", async () => {
    await expect(installEmbedding({ kind: "builtin", onProgress: () => {} })).rejects.toThrow(BROWSER_PREVIEW_TEXT);
  });

  it("for the built-in engine it downloads the file with its expected size and starts the embeddings server", async () => {
    shell = installFakeShell({ ...downloads({ "nomic-embed-text-v1.5.Q4_K_M.gguf": "complete" }), start_bundled_embed: () => ({ running: true }) });
    await installEmbedding({ kind: "builtin", onProgress: () => {}, sleep: tick });
    expect(shell.calls.find((call) => call.cmd === "download_model_to_path")?.args.expectedBytes).toBe(embedExpectedBytes());
    expect(embedExpectedBytes()).toBe(90_194_313);
    expect(shell.calls.find((call) => call.cmd === "start_bundled_embed")?.args.modelPath).toBe("/models/nomic-embed-text-v1.5.Q4_K_M.gguf");
  });

  it.each<[string, Record<string, Handler>, "builtin" | "ollama", string]>([
    ["a download the backend refuses", { download_model_to_path: () => ({ status: "error", error: "No address to download from." }) }, "builtin", "Embedding setup failed: No address to download from."],
    ["no models folder", { detect_model_path: () => "" }, "builtin", "Could not resolve the Velto Engine models folder."],
    ["a failed pull", { proxy_localhost: () => "{}", pull_model_stream: () => { throw "manifest unknown"; } }, "ollama", "Pull failed: manifest unknown"],
  ])("%s", async (_name, overrides, kind, text) => {
    shell = installFakeShell({ ...downloads({}), ...overrides });
    await expect(installEmbedding({ kind, onProgress: () => {}, sleep: tick })).rejects.toThrow(text);
  });
});
