import { afterEach, describe, expect, it, vi } from "vitest";
import type { CreateState } from "../create_store";
import { resetWorkflowStoreForTests, useWorkflowStore } from "../workflow_store";
import type { RenderRequest, Workflow } from "../workflows";
import txt2img from "./fixtures/api_txt2img.json";
import motion from "./fixtures/api_motion.json";
import { addNativeHiresToRun, injectImportedWorkflow, NOT_A_WORKFLOW_TEXT } from "./render_hooks";
import { findSlots } from "./slots";

const graph = txt2img as unknown as Workflow;
const request = { model: "juggernaut.safetensors", prompt: "p", negativePrompt: "n", seed: 5, steps: 9, cfgScale: 2, sampler: "euler", scheduler: "normal", width: 1024, height: 1024, batchSize: 1 } as RenderRequest;
const companions = { vae: async () => "v.safetensors", textEncoder: async () => "t.safetensors" };

afterEach(() => {
  resetWorkflowStoreForTests();
  vi.restoreAllMocks();
});

describe("the render hooks", () => {
  it("injects a stored record with the user's overrides from the workflow store", async () => {
    vi.spyOn(console, "log").mockImplementation(() => {});
    useWorkflowStore.getState().setParamOverride("wf-1", "9", "filename_prefix", "mine");
    const record = { id: "wf-1", name: "Castle", mode: "image", installedAt: 1, workflow: graph, parameterMap: findSlots(graph) };
    const out = await injectImportedWorkflow(record, request, "image", companions);
    expect(out["9"].inputs.filename_prefix).toBe("mine");
    expect(out["6"].inputs.text).toBe("p");
    const bare = await injectImportedWorkflow(graph as Record<string, unknown>, request, "image", companions);
    expect(bare["9"].inputs.filename_prefix).toBe("castle");
  });

  it("takes the lane values of a Motion Control request", async () => {
    const record = { id: "wf-2", workflow: motion, parameterMap: findSlots(motion as unknown as Workflow) };
    const out = await injectImportedWorkflow(record, { op: "motion", model: "m.safetensors", seed: 3, steps: 30, refImage: "c.png", drivingVideo: "d.mp4" }, "motion");
    expect(out["7"].inputs).toMatchObject({ seed: 3, steps: 6 });
    expect(out["4"].inputs.image).toBe("c.png");
    expect(out["5"].inputs.video).toBe("d.mp4");
  });

  it("refuses a record that holds no graph", async () => {
    await expect(injectImportedWorkflow({ id: "x", workflow: "gone" }, request, "image")).rejects.toThrow(NOT_A_WORKFLOW_TEXT);
  });

  it("adds native HiRes with the store's settings and answers the new size", async () => {
    const state = { hiresScale: 1.5, hiresDenoise: 0.4, hiresSteps: 10, hiresUpscaleMethod: "bicubic" } as CreateState;
    const out = await addNativeHiresToRun(graph, request, state);
    expect([out.width, out.height]).toEqual([1536, 1536]);
    expect(out.workflow["11"].inputs).toMatchObject({ upscale_method: "bicubic" });
    await expect(addNativeHiresToRun(graph, { ...request, width: 1536, height: 1536 }, { ...state, hiresScale: 3 })).rejects.toThrow(
      "Native HiRes would produce 4608×4608.",
    );
  });
});
