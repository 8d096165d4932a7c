// Prompt improvement inside a local render run, with ComfyUI and the chat
// model scripted: the chat rewrite's label and clock before the lane, the
// facts on the results, a cancel during the rewrite, a failed rewrite, and
// the Qwen enhancer chosen over the chat model with its own facts.
import { afterEach, beforeEach, describe, expect, it, vi, type Mock } from "vitest";
import type { OneShotRequest } from "../../chat/clients/active_chat_provider";
import { resetCreateStoreForTests, useCreateStore, type CreateState } from "../create_store";
import { setRenderDepsForTests, type RenderDeps } from "../run/deps";
import { resetRenderHooksForTests, setRenderHooks } from "../run/hooks";
import { cancel, generate } from "../run/render_run";
import { setChatRewriteDepsForTests } from "./chat_rewrite";
import { enhancerRenderHooks, setEnhanceDepsForTests } from "./render_hooks";

const GRAPH = { "7": { class_type: "SaveImage", inputs: {} } };
const DONE = {
  outputs: { "7": { images: [{ filename: "out.png", subfolder: "", type: "output" }] } },
  status: { status_str: "success", completed: true, messages: [] },
};
const QWEN = "qwen_image_2.1_int8.safetensors";
const PE_T2I = "qwen_image_2.1_pe_t2i_int8.safetensors";

// eslint-disable-next-line @typescript-eslint/no-explicit-any
type AnyMock = Mock<(...args: any[]) => any>;
let deps: Record<string, AnyMock>;
let chatRequests: OneShotRequest[];
let chatAnswer: (request: OneShotRequest) => Promise<string>;

const store = () => useCreateStore.getState();

function scriptRender(): void {
  deps = {
    checkComfyConnection: vi.fn(async () => true),
    comfyuiStatus: vi.fn(async () => ({ running: true })),
    startComfyui: vi.fn(async () => null),
    submitWorkflow: vi.fn(async () => "p-1"),
    getHistory: vi.fn(async () => DONE),
    isPromptQueued: vi.fn(async () => false),
    abandonPrompt: vi.fn(async () => {}),
    listedLoras: vi.fn(async () => null),
    evictChatBackendsForRender: vi.fn(async () => ({ ollamaModel: null, lms: null, bundled: null })),
    restoreChatBackendsAfterRender: vi.fn(async () => {}),
    cpuRenderFacts: vi.fn(async () => null),
    lastCpuRenderFacts: vi.fn(() => null),
    buildDynamicWorkflow: vi.fn(async () => GRAPH),
    workflowForModel: vi.fn(() => null),
    isMlxImageHost: vi.fn(() => false),
  };
  setRenderDepsForTests({
    ...deps,
    clientId: "kh-test",
    ws: {
      connect: async () => {
        throw new Error("refused");
      },
      mark: () => 0,
      on: () => () => {},
    },
  } as unknown as Partial<RenderDeps>);
}

function state(patch: Partial<CreateState> = {}): void {
  useCreateStore.setState({
    backend: "local",
    mode: "image",
    imageSubMode: "text2img",
    imageModel: "sdxl_base.safetensors",
    imageModelType: "sdxl",
    imageModelList: [{ name: "sdxl_base.safetensors", type: "sdxl" }],
    prompt: "a lighthouse",
    improvePrompt: true,
    seed: 5,
    selectedLoras: [],
    ...patch,
  } as never);
}

beforeEach(() => {
  vi.useFakeTimers();
  resetCreateStoreForTests();
  resetRenderHooksForTests();
  setRenderHooks(enhancerRenderHooks);
  scriptRender();
  state();
  chatRequests = [];
  chatAnswer = async () => "Prompt: lighthouse, dusk, long exposure";
  setChatRewriteDepsForTests({
    availability: () => ({ available: true, hint: "", modelKey: "ollama::llama3.1:8b" }),
    provider: (modelKey) => ({
      modelKey,
      lane: "local",
      record: { name: modelKey, model: "llama3.1:8b", size: 0, type: "text", displayName: "Llama 3.1 8B" },
      complete: (request) => {
        chatRequests.push(request);
        return chatAnswer(request);
      },
    }),
  });
  setEnhanceDepsForTests({ isMac: () => false });
});

afterEach(async () => {
  cancel();
  await vi.advanceTimersByTimeAsync(2_000);
  setRenderDepsForTests();
  setChatRewriteDepsForTests();
  setEnhanceDepsForTests();
  vi.useRealTimers();
  vi.restoreAllMocks();
});

async function finish(run: Promise<void>): Promise<void> {
  for (let i = 0; i < 20 && store().gallery.length === 0 && !store().error; i++) await vi.advanceTimersByTimeAsync(1_000);
  await run;
}

describe("the chat rewrite in a local run", () => {
  it("shows its label at 3 with ticking seconds, then the render uses the rewrite and the result keeps the facts", async () => {
    chatAnswer = (request) =>
      new Promise((resolve) => {
        setTimeout(() => resolve("Prompt: lighthouse, dusk, long exposure"), 2_500);
        void request;
      });
    const run = generate();
    await vi.advanceTimersByTimeAsync(0);
    expect([store().isGenerating, store().progress, store().progressText]).toEqual([true, 3, "Improving your prompt… 0s"]);
    await vi.advanceTimersByTimeAsync(2_000);
    expect(store().progressText).toBe("Improving your prompt… 2s");
    expect(deps.comfyuiStatus).not.toHaveBeenCalled();

    await vi.advanceTimersByTimeAsync(500);
    await finish(run);

    expect(chatRequests[0]).toMatchObject({ user: "a lighthouse", conversationId: "create::improve-prompt", temperature: 0.4, maxTokens: 1500, reasoningEffort: "low", timeoutMs: 180_000 });
    expect(chatRequests[0].system).toMatch(/^You rewrite prompts for an image model trained on tags\..*\nThe prompt is for the model "sdxl_base\.safetensors"\./);
    expect(deps.buildDynamicWorkflow.mock.calls[0][0].prompt).toBe("lighthouse, dusk, long exposure");
    expect(store().gallery[0]).toMatchObject({ prompt: "lighthouse, dusk, long exposure", promptOriginal: "a lighthouse", rewrittenBy: "Llama 3.1 8B" });
    expect(store().gallery[0].improveFailed).toBeUndefined();
  });

  it("a cancel during the rewrite ends the whole run before ComfyUI is asked", async () => {
    chatAnswer = (request) =>
      new Promise((_resolve, reject) => request.signal?.addEventListener("abort", () => reject(new DOMException("Aborted", "AbortError"))));
    const run = generate();
    await vi.advanceTimersByTimeAsync(1_000);
    cancel();
    await run;

    expect(chatRequests).toHaveLength(1);
    expect(deps.checkComfyConnection).not.toHaveBeenCalled();
    expect(deps.submitWorkflow).not.toHaveBeenCalled();
    expect([store().isGenerating, store().progressText, store().error]).toEqual([false, "", null]);
  });

  it("a failed rewrite renders the prompt as written and marks the result", async () => {
    vi.spyOn(console, "warn").mockImplementation(() => {});
    chatAnswer = async () => {
      throw new Error("The chat model did not answer within 180 seconds.");
    };
    await finish(generate());

    expect(deps.buildDynamicWorkflow.mock.calls[0][0].prompt).toBe("a lighthouse");
    expect(store().gallery[0]).toMatchObject({ prompt: "a lighthouse", improveFailed: true });
    expect(store().gallery[0].rewrittenBy).toBeUndefined();
  });

  it("with improvement off no chat model is asked", async () => {
    state({ improvePrompt: false });
    await finish(generate());
    expect(chatRequests).toHaveLength(0);
    expect(store().gallery[0].promptOriginal).toBeUndefined();
  });
});

describe("the Qwen enhancer in a local run", () => {
  it("takes the place of the chat rewrite after memory is freed, and its facts reach the result", async () => {
    state({ imageModel: QWEN, imageModelType: "qwenimage", imageModelList: [{ name: QWEN, type: "qwenimage" }], textEncoderList: [PE_T2I] });
    setEnhanceDepsForTests({
      isMac: () => false,
      systemPrompt: () => "SYSTEM",
      nodeInfo: async () => ({ TextGenerate: { input: { optional: { system_prompt: ["STRING"] } } }, PrimitiveStringMultiline: {}, PreviewAny: {} }),
      freeMemory: async () => true,
    });
    deps.submitWorkflow.mockResolvedValueOnce("enhance-1");
    deps.getHistory.mockImplementation(async (id: string) =>
      id === "enhance-1" ? { status: { status_str: "success" }, outputs: { "9": { text: ["<think>ok</think>A lighthouse on a cliff at dusk"] } } } : DONE,
    );
    await finish(generate());

    expect(chatRequests).toHaveLength(0);
    expect(deps.evictChatBackendsForRender.mock.invocationCallOrder[0]).toBeLessThan(deps.submitWorkflow.mock.invocationCallOrder[0]);
    expect(deps.submitWorkflow.mock.calls[0][0]["4"].inputs).toMatchObject({ prompt: "a lighthouse", "sampling_mode.seed": 5 });
    expect(deps.buildDynamicWorkflow.mock.calls[0][0].prompt).toBe("A lighthouse on a cliff at dusk");
    expect(store().gallery[0]).toMatchObject({ prompt: "A lighthouse on a cliff at dusk", promptOriginal: "a lighthouse", rewrittenBy: "Qwen enhancer" });
  });

  it("with improveWith \"chat\" a new picture goes to the chat model instead", async () => {
    state({ imageModel: QWEN, imageModelType: "qwenimage", imageModelList: [{ name: QWEN, type: "qwenimage" }], textEncoderList: [PE_T2I], improveWith: "chat" });
    await finish(generate());

    expect(chatRequests).toHaveLength(1);
    expect(chatRequests[0].system).toMatch(/^You rewrite prompts for an image model that reads natural language\./);
    expect(store().gallery[0]).toMatchObject({ rewrittenBy: "Llama 3.1 8B" });
  });
});
