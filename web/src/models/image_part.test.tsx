import { mkdtempSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { act } from "react";
import { createRoot, type Root } from "react-dom/client";
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { useDownloadStore } from "../downloads/download_store";
import { useRunStore } from "../runs/run_store";
import { startStandin, type Standin } from "../testing/standin";
import { AddImageInput } from "./AddImageInput";
import {
  catalogueImagePart,
  findImagePartSource,
  imagePartButtonText,
  imagePartFileName,
  pickProjector,
  resetImagePartCacheForTests,
} from "./image_part";
import { installImagePart, resetImagePartWatchesForTests } from "./image_part_install";
import { isAnyRunBusy, runStatusOf, whenIdle } from "./run_state";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

afterEach(() => {
  useRunStore.setState({ generating: {} });
  useDownloadStore.setState({ downloads: {}, downloadMeta: {} });
  resetImagePartCacheForTests();
  resetImagePartWatchesForTests();
});

describe("names, texts and the catalogue road", () => {
  it("the image part sits beside the model under its name", () => {
    expect(imagePartFileName("Qwen3.5-9B-abliterated.Q4_K_M.gguf")).toBe("Qwen3.5-9B-abliterated.Q4_K_M.mmproj.gguf");
    expect([imagePartButtonText({ url: "u", sizeBytes: 918_000_000, sha256: "" }), imagePartButtonText({ url: "u", sizeBytes: 0, sha256: "" })]).toEqual([
      "Add image input (0.85 GB)",
      "Add image input",
    ]);
  });

  it("a model-table entry with an address gives the source directly, by file name in any case", () => {
    const models = [{ file: "Vision-7B.Q4_K_M.gguf", projector: { file: "mmproj.gguf", url: "https://hub.example/p.gguf", bytes: 10, sha256: "ab" } }];
    expect(catalogueImagePart("vision-7b.q4_k_m.gguf", models as never)).toEqual({ url: "https://hub.example/p.gguf", sizeBytes: 10, sha256: "ab" });
    expect(catalogueImagePart("Qwen3.5-9B-abliterated.Q4_K_M.gguf")).toBeNull();
  });

  it.each([
    [["mmproj-Qwen3-VL-8B-F16.gguf", "mmproj-Qwen3-VL-8B-Q8_0.gguf", "Qwen3-VL-8B-Q4_K_M.gguf"], "Qwen3-VL-8B-Q4_K_M.gguf", "mmproj-Qwen3-VL-8B-F16.gguf"],
    [["mmproj-gemma-3-4b.gguf", "mmproj-gemma-3-12b.gguf"], "llama-3.2-11b-vision-Q4_K_M.gguf", null],
    [["mmproj-gemma-3-4b.gguf", "mmproj-gemma-3-12b.gguf"], "gemma-3-12b-it-Q4_K_M.gguf", "mmproj-gemma-3-12b.gguf"],
    [["any-name.mmproj.gguf"], "other-Q4_K_M.gguf", "any-name.mmproj.gguf"],
    [["README.md", "model-Q4_K_M.gguf"], "model-Q4_K_M.gguf", null],
  ])("from %j the projector of %s is %s", (paths, model, expected) => {
    expect(pickProjector(paths.map((path) => ({ type: "file", path })), model)?.path ?? null).toBe(expected);
  });
});

describe("the hub road against the hub stand-in", () => {
  let hub: Standin;
  const realFetch = globalThis.fetch;
  const OID = "a".repeat(64);

  beforeAll(async () => {
    const dir = mkdtempSync(join(tmpdir(), "kh-hub-"));
    const repos = {
      "team/Vision-7B-GGUF": {
        sha: "main",
        listing: [
          { type: "file", path: "Vision-7B-Q4_K_M.gguf", size: 4_000_000_000 },
          { type: "file", path: "mmproj-Vision-7B-F16.gguf", size: 134, lfs: { oid: OID, size: 918_000_000 } },
        ],
      },
      "team/Broken-GGUF": { status: 500 },
    };
    writeFileSync(join(dir, "hub.json"), JSON.stringify(repos));
    hub = await startStandin("downloads/server.py", { args: ["--hub", join(dir, "hub.json")] });
  });
  afterAll(async () => {
    await hub?.stop();
  });
  beforeEach(async () => {
    await realFetch(`${hub.url}/__reset`);
    vi.stubGlobal("fetch", (input: RequestInfo | URL, init?: RequestInit) =>
      realFetch(String(input).replace("https://huggingface.co", hub.url), init),
    );
  });
  afterEach(() => vi.unstubAllGlobals());

  const treeRequests = async () =>
    ((await (await realFetch(`${hub.url}/__requests`)).json()) as { path: string }[]).filter((r) => r.path.includes("/tree/"));

  it("finds the projector of the model's family in the repository the model came from", async () => {
    useDownloadStore.setState({ downloadMeta: { "Vision-7B-Q4_K_M.gguf": { url: "https://huggingface.co/team/Vision-7B-GGUF/resolve/main/Vision-7B-Q4_K_M.gguf" } } });
    expect(await findImagePartSource("Vision-7B-Q4_K_M.gguf")).toEqual({
      url: "https://huggingface.co/team/Vision-7B-GGUF/resolve/main/mmproj-Vision-7B-F16.gguf",
      sizeBytes: 918_000_000,
      sha256: OID,
    });
  });

  it("a failing tree gives none, looked up once per file even when asked twice at once", async () => {
    useDownloadStore.setState({ downloadMeta: { "Broken-Q4_K_M.gguf": { url: "https://huggingface.co/team/Broken-GGUF/resolve/main/Broken-Q4_K_M.gguf" } } });
    const answers = await Promise.all([findImagePartSource("Broken-Q4_K_M.gguf"), findImagePartSource("Broken-Q4_K_M.gguf")]);
    expect(answers).toEqual([null, null]);
    expect(await findImagePartSource("Broken-Q4_K_M.gguf")).toBeNull();
    expect(await treeRequests()).toHaveLength(1);
  });

  it("a file not downloaded from the hub has no source and asks nothing", async () => {
    useDownloadStore.setState({ downloadMeta: { "local.gguf": { url: "http://203.0.113.5/local.gguf" } } });
    expect(await findImagePartSource("local.gguf")).toBeNull();
    expect(await treeRequests()).toHaveLength(0);
  });
});

describe("run state", () => {
  it.each([
    [false, "running", false, false, "running"],
    [true, "idle", true, false, "cancelling"],
    [false, "awaiting_approval", false, false, "awaiting_approval"],
    [true, "applying", false, false, "applying"],
    [false, "idle", false, true, "queued"],
    [false, "error", false, false, "error"],
    [false, null, false, false, "idle"],
  ] as const)("generating %s, thread %s, cancelling %s, queued %s → %s", (generating, thread, cancelling, queued, status) =>
    expect(runStatusOf(generating, thread, cancelling, queued)).toBe(status),
  );

  it("whenIdle waits for a generation to end, runs once, and can be cancelled", () => {
    const ran = vi.fn();
    expect(isAnyRunBusy()).toBe(false);
    whenIdle(ran);
    expect(ran).toHaveBeenCalledTimes(1);

    useRunStore.getState().setGenerating("c1", true);
    const later = vi.fn();
    const never = vi.fn();
    whenIdle(later);
    whenIdle(never)();
    useRunStore.getState().setGenerating("c2", true);
    useRunStore.getState().setGenerating("c1", false);
    expect(later).not.toHaveBeenCalled();
    useRunStore.getState().setGenerating("c2", false);
    useRunStore.getState().setGenerating("c3", true);
    useRunStore.getState().setGenerating("c3", false);
    expect(later).toHaveBeenCalledTimes(1);
    expect(never).not.toHaveBeenCalled();
  });
});

describe("installing the image part", () => {
  const MODEL = "/home/u/models/Vision-7B-Q4_K_M.gguf";
  const PART = "Vision-7B-Q4_K_M.mmproj.gguf";
  const source = { url: "https://hub.example/mmproj.gguf", sizeBytes: 918_000_000, sha256: "b".repeat(64) };

  function harness(enginePath: string | null) {
    const refreshes = vi.fn();
    window.addEventListener("kh-models-refresh", refreshes);
    const swaps: string[] = [];
    const downloads: unknown[] = [];
    const deps = {
      findSource: async () => source,
      download: async (...args: unknown[]) => void downloads.push(args),
      engineStatus: async () => ({ running: enginePath !== null, model_path: enginePath }),
      swap: async (path: string) => void swaps.push(path),
    };
    const finish = async (status: "complete" | "error") => {
      useDownloadStore.setState({ downloads: { [PART]: { filename: PART, status, progress: 1, total: 1, speed: 0 } } });
      await vi.waitFor(() => expect(refreshes.mock.calls.length + (status === "error" ? 1 : 0)).toBeGreaterThan(0));
      await new Promise((r) => setTimeout(r, 10));
    };
    return { refreshes, swaps, downloads, deps, finish, done: () => window.removeEventListener("kh-models-refresh", refreshes) };
  }

  it("downloads beside the model with its size and checksum; a model the engine does not run only refreshes the list", async () => {
    const h = harness("/home/u/models/Other.gguf");
    await installImagePart(MODEL, "Vision 7B", h.deps);
    expect(h.downloads).toEqual([[[{ url: source.url, filename: PART, expectedBytes: 918_000_000, sha256: source.sha256 }], "/home/u/models", "Vision 7B"]]);
    await h.finish("complete");
    expect(h.refreshes).toHaveBeenCalledTimes(1);
    expect(h.swaps).toEqual([]);
    h.done();
  });

  it("while a chat generates, the served model is reloaded only after the generation ends", async () => {
    const h = harness("\\home\\u\\models\\Vision-7B-Q4_K_M.gguf");
    useRunStore.getState().setGenerating("chat", true);
    await installImagePart(MODEL, "Vision 7B", h.deps);
    await h.finish("complete");
    expect(h.swaps).toEqual([]);
    useRunStore.getState().setGenerating("chat", false);
    await vi.waitFor(() => expect(h.refreshes).toHaveBeenCalledTimes(2));
    expect(h.swaps).toEqual([MODEL]);
    h.done();
  });

  it("without a source it says so; a failed download ends the watch quietly", async () => {
    await expect(installImagePart(MODEL, "Vision 7B", { findSource: async () => null })).rejects.toThrow("No image part is known for this model.");
    const h = harness(MODEL);
    await installImagePart(MODEL, "Vision 7B", h.deps);
    await h.finish("error");
    expect([h.refreshes.mock.calls.length, h.swaps.length]).toEqual([0, 0]);
    h.done();
  });
});

describe("AddImageInput", () => {
  let host: HTMLDivElement;
  let root: Root;
  beforeEach(() => {
    host = document.createElement("div");
    document.body.append(host);
    root = createRoot(host);
  });
  afterEach(() => {
    act(() => root.unmount());
    host.remove();
  });

  it("a model whose record does not set imagePartInstalled gets no offer", async () => {
    await act(async () => root.render(<AddImageInput model={{ path: "/m/Qwen3.5-9B-abliterated.Q4_K_M.gguf" }} label="Qwen" />));
    expect(host.innerHTML).toBe("");
  });

  it("shows the progress while the part downloads, and the error after a failure", async () => {
    const PART = "Vision-7B-Q4_K_M.mmproj.gguf";
    const model = { path: "/m/Vision-7B-Q4_K_M.gguf", imagePartInstalled: false };
    useDownloadStore.setState({ downloads: { [PART]: { filename: PART, status: "downloading", progress: 0, total: 0, speed: 0 } } });
    await act(async () => root.render(<AddImageInput model={model} label="Vision" />));
    expect(host.textContent).toBe("Adding image input …");
    act(() => useDownloadStore.setState({ downloads: { [PART]: { filename: PART, status: "downloading", progress: 25, total: 100, speed: 0 } } }));
    expect(host.textContent).toBe("Adding image input 25%");
    act(() => useDownloadStore.setState({ downloads: { [PART]: { filename: PART, status: "error", progress: 25, total: 100, speed: 0 } } }));
    expect(host.querySelector("span")!.title).toBe("The image part did not download.");
    expect(host.textContent).toBe("Download failed");
    await act(async () => root.render(<AddImageInput model={model} label="Vision" variant="inline" />));
    expect(host.textContent).toBe("The image part did not download.");
  });
});
