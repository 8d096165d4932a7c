// The Qwen prompt enhancer inside ComfyUI, against the stand-in ComfyUI and
// through the real client: the node list read, the workflow queued, its
// history polled, what is abandoned and freed afterwards, and the roads that
// render the prompt as written.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { abandonPrompt, freeMemory, getHistory, submitWorkflow } from "../../comfy/queue";
import { useComfyStandin } from "../../testing/comfy_standin";
import { resetCreateStoreForTests, useCreateStore, type CreateState } from "../create_store";
import { setRenderDepsForTests } from "../run/deps";
import { node, S } from "../workflows/testing/declare_node";
import { runQwenEnhancer } from "./qwen_run";
import { enhancePromptForRun, setEnhanceDepsForTests } from "./render_hooks";

const comfy = useComfyStandin();

const QWEN = "qwen_image_2.1_int8.safetensors";
const PE_I2I = "qwen_image_2.1_pe_i2i_int8.safetensors";
const PROMPT = "make the jacket red";
const CATALOGUE = {
  CLIPLoader: node({ clip_name: [PE_I2I], type: ["qwen_image"] }, ["CLIP"], { device: ["default"] }),
  PrimitiveStringMultiline: node({ value: S }, ["STRING"]),
  TextGenerate: node({ clip: "CLIP", prompt: S }, ["STRING"], { image: "IMAGE", system_prompt: S }),
  PreviewAny: node({ source: "*" }, []),
  LoadImage: node({ image: [] }, ["IMAGE", "MASK"]),
  BatchImagesNode: node({}, ["IMAGE"]),
};
const ANSWER = "<think>The jacket is the only change.</think>\nThe man's denim jacket turns a deep red,\neverything else stays as it is.<|im_end|>";

function editState(): CreateState {
  useCreateStore.setState({
    backend: "local",
    mode: "image",
    imageSubMode: "img2img",
    imageModel: QWEN,
    imageModelList: [{ name: QWEN, type: "qwenimage" }],
    textEncoderList: [PE_I2I],
    improvePrompt: true,
    seed: 7,
    source: { filename: "source.png", url: "", width: 1024, height: 1024 },
    references: [
      { filename: "ref-1.png", url: "", width: 512, height: 512 },
      { filename: "ref-2.png", url: "", width: 512, height: 512 },
    ],
  } as never);
  return useCreateStore.getState();
}

async function requests(): Promise<{ method: string; path: string; body: string }[]> {
  return (await comfy.requestLog()).filter((r) => !r.path.startsWith("/__"));
}

const posted = async () => (await requests()).filter((r) => r.method === "POST").map((r) => r.path.replace(/^\/api/, ""));

beforeEach(async () => {
  resetCreateStoreForTests();
  setEnhanceDepsForTests({ isMac: () => false, systemPrompt: () => "SYSTEM" });
  await comfy.control("/__state", { object_info: CATALOGUE });
  await comfy.control("/__log/clear").catch(() => {});
});

afterEach(() => {
  setEnhanceDepsForTests();
  setRenderDepsForTests();
  vi.restoreAllMocks();
});

describe("the Qwen enhancer on the stand-in ComfyUI", () => {
  it("an edit sends the source and references, reads node 9's text, keeps the facts and frees ComfyUI's memory", async () => {
    await comfy.control("/__state", {
      on_prompt: { history: { status: { status_str: "success", completed: true }, outputs: { "9": { text: [ANSWER] } } } },
    });
    const before = (await requests()).length;
    const rewrite = await enhancePromptForRun(PROMPT, editState(), new AbortController().signal);

    expect(rewrite).toEqual({
      prompt: "The man's denim jacket turns a deep red, everything else stays as it is.",
      promptOriginal: PROMPT,
      rewrittenBy: "Qwen enhancer",
    });
    const log = (await requests()).slice(before);
    const sent = JSON.parse(log.find((r) => r.path.endsWith("/prompt"))!.body) as { prompt: Record<string, { class_type: string; inputs: Record<string, unknown> }> };
    expect(["10", "11", "12"].map((id) => sent.prompt[id].inputs.image)).toEqual(["source.png", "ref-1.png", "ref-2.png"]);
    expect(sent.prompt["3"].class_type).toBe("BatchImagesNode");
    expect(sent.prompt["4"].inputs).toMatchObject({ "sampling_mode.seed": 7, image: ["3", 0], system_prompt: ["2", 0] });
    expect(sent.prompt["2"].inputs.value).toBe("SYSTEM");
    const after = log.map((r) => r.path.replace(/^\/api/, ""));
    expect(after.filter((path) => path.startsWith("/history/")).length).toBeGreaterThan(0);
    expect(after[after.length - 1]).toBe("/free");
    expect(after).not.toContain("/interrupt");
  });

  it("an error in ComfyUI renders the prompt as written and marks the results", async () => {
    await comfy.control("/__state", { on_prompt: { history: { status: { status_str: "error" }, outputs: {} } } });
    expect(await enhancePromptForRun(PROMPT, editState(), new AbortController().signal)).toEqual({ prompt: PROMPT, improveFailed: true });
  });

  it("a prompt still running at the time limit is abandoned, then the memory freed", async () => {
    await comfy.control("/__state", { on_prompt: { queue: "running" } });
    const deps = { submitWorkflow, getHistory, abandonPrompt, freeMemory, now: Date.now };
    const workflow = { "1": { class_type: "PreviewAny", inputs: {} } };
    const before = (await posted()).length;
    const answer = await runQwenEnhancer(workflow, PROMPT, { clientId: "kh-test", signal: new AbortController().signal, timeLimitMs: 1_000 }, deps);

    expect(answer).toEqual({ kind: "failed" });
    expect((await posted()).slice(before)).toEqual(["/prompt", "/queue", "/interrupt", "/free"]);
  });

  it("a cancel ends the enhancer without an answer and abandons its prompt", async () => {
    await comfy.control("/__state", { on_prompt: { queue: "pending" } });
    const controller = new AbortController();
    const before = (await posted()).length;
    const run = enhancePromptForRun(PROMPT, editState(), controller.signal);
    for (let i = 0; i < 200 && !(await posted()).slice(before).includes("/prompt"); i++) await new Promise((resolve) => setTimeout(resolve, 10));
    controller.abort();

    expect(await run).toBeNull();
    expect((await posted()).slice(before)).toEqual(["/prompt", "/queue", "/free"]);
  });

  it("without the shipped system prompt the mode fails at once, with one warning and no request", async () => {
    setEnhanceDepsForTests({ isMac: () => false });
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    const before = (await requests()).length;

    expect(await enhancePromptForRun(PROMPT, editState(), new AbortController().signal)).toEqual({ prompt: PROMPT, improveFailed: true });
    expect((await requests()).length).toBe(before);
    expect(warn).toHaveBeenCalledTimes(1);
    expect(String(warn.mock.calls[0][0])).toContain("QWEN_PE_I2I_SYSTEM_PROMPT");
  });

  it("a ComfyUI too old asks for the update; declining it stops the render and queues nothing", async () => {
    await comfy.control("/__state", { object_info: { ...CATALOGUE, PreviewAny: undefined } });
    const asked: string[] = [];
    setRenderDepsForTests({
      fixupDependencies: () => ({
        ask: async (question: { title?: string; detail?: string }) => {
          asked.push(question.detail ?? question.title ?? "");
          return false;
        },
        remote: async () => null,
        updateComfy: async () => {},
        download: async () => {},
        refresh: async () => {},
      }),
    } as never);
    const before = (await posted()).length;

    await expect(enhancePromptForRun(PROMPT, editState(), new AbortController().signal)).rejects.toThrow(/0\.37\.2/);
    expect(asked).toHaveLength(1);
    expect((await posted()).slice(before)).toEqual([]);
  });
});
