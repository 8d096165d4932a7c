// The Mac prompt enhancer with the desktop shell's commands answered as the
// Mac engine answers them: the run id, the seed rule, the edit's staged
// images, the answer read as Qwen output, and a cancel sent by run id.
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { installFakeShell, type FakeShell } from "../../bridge/test_shell";
import { resetBridgeForTests } from "../../bridge/backend";
import { resetCreateStoreForTests, useCreateStore } from "../create_store";
import { enhancerSeed, runMacEnhancer } from "./mac_enhancer";
import { enhanceOnMac } from "./render_hooks";

let shell: FakeShell;
const sent = (cmd: string) => shell.calls.filter((call) => call.cmd === cmd).map((call) => (call.args as { args: Record<string, unknown> }).args);

beforeEach(() => {
  resetBridgeForTests();
  resetCreateStoreForTests();
  shell = installFakeShell({
    mlx_enhance_prompt: () => ({ text: "The user wants a cat.\n</think>\n\nA grey cat asleep\non a sunlit windowsill<|im_end|>" }),
    mlx_generate_cancel: () => ({ ok: true, stopped: true }),
  });
});

afterEach(() => {
  shell.uninstall();
  resetBridgeForTests();
});

describe("the Mac prompt enhancer", () => {
  it("sends the model, prompt and seed under an enhance run id, and reads the answer as Qwen output", async () => {
    const job = { model: "qwen-image-2.1-pe-t2i-4bit", mode: "t2i" as const, prompt: "a cat", images: ["/tmp/ignored.png"], seed: 12.7 };
    expect(await runMacEnhancer(job, new AbortController().signal)).toEqual({ kind: "improved", prompt: "A grey cat asleep on a sunlit windowsill" });
    await runMacEnhancer({ ...job, mode: "i2i", images: ["/staged/source.png", "/staged/ref.png"] }, new AbortController().signal);

    const [first, second] = sent("mlx_enhance_prompt");
    expect(first).toMatchObject({ model: "qwen-image-2.1-pe-t2i-4bit", prompt: "a cat", images: [], seed: 12 });
    expect(second.images).toEqual(["/staged/source.png", "/staged/ref.png"]);
    expect(first.run).toMatch(/^enhance-[0-9a-z]+-\d+$/);
    expect(second.run).not.toBe(first.run);
  });

  it.each([
    [12.7, 12],
    [-3, 0],
    [Number.NaN, 0],
    ["7", 0],
    [2 ** 60, Number.MAX_SAFE_INTEGER],
  ])("the seed %s is sent as %s", (seed, expected) => expect(enhancerSeed(seed)).toBe(expected));

  it("a cancel sends mlx_generate_cancel with the run and answers failed", async () => {
    shell.handlers.mlx_enhance_prompt = () => new Promise(() => {});
    const controller = new AbortController();
    const run = runMacEnhancer({ model: "m", mode: "t2i", prompt: "a cat", images: [], seed: 1 }, controller.signal);
    await new Promise((resolve) => setTimeout(resolve, 0));
    controller.abort();

    expect(await run).toEqual({ kind: "failed" });
    expect(sent("mlx_generate_cancel")).toEqual([{ run: sent("mlx_enhance_prompt")[0].run }]);
  });

  it("a refusal or an engine failure is a failed rewrite", async () => {
    shell.handlers.mlx_enhance_prompt = () => ({ text: "</think>I can't help with that." });
    expect(await runMacEnhancer({ model: "m", mode: "t2i", prompt: "a cat", images: [], seed: 1 }, new AbortController().signal)).toEqual({ kind: "failed" });
    shell.handlers.mlx_enhance_prompt = () => Promise.reject("The image engine is not running.");
    expect(await runMacEnhancer({ model: "m", mode: "t2i", prompt: "a cat", images: [], seed: 1 }, new AbortController().signal)).toEqual({ kind: "failed" });
  });

  it("in the Mac lane: the label at 5, the enhancer of an MLX run, and the facts for the results", async () => {
    const labels: string[] = [];
    useCreateStore.subscribe((state) => labels.push(`${state.progress} ${state.progressText}`));
    useCreateStore.setState({
      imageModel: "MLX Qwen-Image 2.1",
      imageModelList: [{ name: "MLX Qwen-Image 2.1", type: "qwenimage" }],
      mlxEnhancerList: ["qwen-image-2.1-pe-t2i-heretic-4bit"],
      improvePrompt: true,
      prompt: "a cat",
    } as never);

    const rewrite = await enhanceOnMac("a cat", useCreateStore.getState(), [], new AbortController().signal);
    expect(rewrite).toEqual({ prompt: "A grey cat asleep on a sunlit windowsill", promptOriginal: "a cat", rewrittenBy: "Qwen enhancer, No Filter" });
    expect(labels).toContain("5 Improving your prompt…");
    expect(sent("mlx_enhance_prompt")[0].model).toBe("qwen-image-2.1-pe-t2i-heretic-4bit");
  });
});
