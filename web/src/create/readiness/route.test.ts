// Where Create and Cancel go: the batch list with the lane's one-image run,
// the cloud lane, or the local run through the character flows; and the
// rule for when the stage offers a starter bundle.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { initialFields } from "../store/fields";
import { resetCreateStoreForTests, useCreateStore } from "../create_store";
import { routeCancel, routeGenerate } from "./generate_route";
import { resetCreateLanesForTests, setCreateLanes, type CreateLanes } from "./lanes";
import { bundleCardKind, type BundleCardQuestion } from "./stage_rule";

function lanes(facts: { list?: boolean; batchRunning?: boolean; cloudInFlight?: boolean }) {
  const order: string[] = [];
  const fake = {
    shouldRunAsList: () => facts.list === true,
    isBatchRunning: () => facts.batchRunning === true,
    isCloudRunInFlight: () => facts.cloudInFlight === true,
    runBatchList: vi.fn(async (options: { generate: () => Promise<void>; cloudStop?: unknown }) => {
      order.push(options.cloudStop ? "list with cloud stops" : "list");
      await options.generate();
      return {} as never;
    }),
    cancelBatch: () => void order.push("cancel list"),
    generateInCloud: async () => void order.push("cloud"),
    cancelCloudRun: async () => void order.push("cancel cloud"),
    wrapLocalRun: async (render: () => Promise<void>) => {
      order.push("character flows");
      await render();
    },
  };
  setCreateLanes(fake as unknown as Partial<CreateLanes>);
  const local = { generate: async () => void order.push("local"), cancel: () => void order.push("cancel local") };
  return { order, local };
}

beforeEach(() => resetCreateStoreForTests());
afterEach(() => resetCreateLanesForTests());

describe("routeGenerate and routeCancel", () => {
  it.each([
    { name: "a local press", backend: "local", facts: {}, order: ["character flows", "local"] },
    { name: "a cloud press", backend: "cloud", facts: {}, order: ["cloud"] },
    { name: "a local list", backend: "local", facts: { list: true }, order: ["list", "character flows", "local"] },
    { name: "a cloud list", backend: "cloud", facts: { list: true }, order: ["list with cloud stops", "cloud"] },
    { name: "a press while a list runs", backend: "local", facts: { list: true, batchRunning: true }, order: [] },
  ] as const)("$name", async ({ backend, facts, order }) => {
    useCreateStore.setState({ backend } as never);
    const world = lanes(facts);
    await routeGenerate(world.local);
    expect(world.order).toEqual(order);
  });

  it.each([
    { name: "a local run", facts: {}, order: ["cancel local"] },
    { name: "a cloud job", facts: { cloudInFlight: true }, order: ["cancel cloud"] },
    { name: "a list on the local lane: the list first, then the image in flight", facts: { batchRunning: true }, order: ["cancel list", "cancel local"] },
    { name: "a list on the cloud lane", facts: { batchRunning: true, cloudInFlight: true }, order: ["cancel list", "cancel cloud"] },
  ])("cancel of $name", ({ facts, order }) => {
    const world = lanes(facts);
    routeCancel(world.local);
    expect(world.order).toEqual(order);
  });
});

describe("bundleCardKind", () => {
  const sdxl = [{ name: "juggernaut.safetensors", type: "sdxl" }];
  const t2v = [{ name: "wan2.1_t2v_1.3B_fp16.safetensors", type: "wan" }];
  const base: BundleCardQuestion = {
    state: { ...initialFields(), backend: "local" },
    connected: true,
    modelsLoaded: true,
    comfyStarting: false,
    mlxMissing: { image: false, video: false },
    isMac: false,
  };
  const ask = (patch: Partial<BundleCardQuestion>, state: Partial<BundleCardQuestion["state"]> = {}) =>
    bundleCardKind({ ...base, ...patch, state: { ...base.state, ...state } });

  it.each([
    ["an image lane with models", {}, { imageModelList: sdxl }, null],
    ["an image lane with a loaded, empty list", {}, {}, "image"],
    ["an empty list still loading", { modelsLoaded: false }, {}, null],
    ["ComfyUI not answering", { connected: false, modelsLoaded: false }, { imageModelList: sdxl }, "image"],
    ["ComfyUI starting", { connected: false, comfyStarting: true }, {}, null],
    ["nobody knows yet", { connected: null }, {}, null],
    ["the cloud lane", {}, { backend: "cloud" }, null],
    ["Animate with only a text-to-video model", {}, { mode: "video", intent: "animate", videoModelList: t2v }, "video"],
    ["text-to-video with one", {}, { mode: "video", intent: "video", videoModelList: t2v }, null],
    ["music", {}, { cloudOp: "music" }, "audio"],
    ["background removal needs no models", {}, { removebg: true }, null],
    ["Enhance Image", {}, { utilityOp: "upscale" }, "upscale"],
    ["a Mac without image models", { isMac: true, mlxMissing: { image: true, video: false } }, {}, "image"],
    ["a Mac with image models", { isMac: true }, {}, null],
    ["a Mac's loaded, empty video list", { isMac: true }, { mode: "video", intent: "video" }, "video"],
    ["music on a Mac runs in the cloud", { isMac: true }, { cloudOp: "music" }, null],
  ] as const)("%s", (_name, patch, state, kind) => {
    expect(ask(patch as Partial<BundleCardQuestion>, state as Partial<BundleCardQuestion["state"]>)).toBe(kind);
  });
});
