// The one rule for how many images a Mac edit sends, read by the edit lane
// and by the reference strip.
import { beforeEach, describe, expect, it } from "vitest";
import { resetCreateStoreForTests, useCreateStore } from "../create_store";
import { referenceFacts } from "../inputs/reference_strip_facts";
import { referenceLimit } from "../inputs/reference_rules";
import { macEditRoom } from "./edit_images";
import { editInputs } from "./image_lanes";

const SQUARE = { width: 1024, height: 1024 };

describe("references a Mac edit's memory takes", () => {
  it.each([
    { name: "16 GB with a 12 GB pack takes none", memory: 16, pack: 12, source: SQUARE, room: 0 },
    { name: "24 GB with the 24 GB Qwen pack takes none", memory: 24, pack: 24, source: SQUARE, room: 0 },
    { name: "48 GB with the 24 GB pack takes two at 1056 px", memory: 48, pack: 24, source: SQUARE, room: 2 },
    // The resolution shrinks from the fifth image on, so a 64 GB Mac reaches the cap of 10 images.
    { name: "64 GB with the 24 GB pack takes nine", memory: 64, pack: 24, source: SQUARE, room: 9 },
    { name: "64 GB never goes past 10 images in all", memory: 64, pack: 10, source: SQUARE, room: 9 },
    { name: "64 GB at 2048 px takes two", memory: 64, pack: 10, source: { width: 2048, height: 2048 }, room: 2 },
    { name: "no memory figure takes all nine", memory: 0, pack: 24, source: SQUARE, room: 9 },
  ])("$name", ({ memory, pack, source, room }) => {
    expect(macEditRoom(source, pack, memory)).toBe(room);
  });
});

describe("the strip and the lane agree", () => {
  const QWEN = { name: "MLX Qwen-Image 2.1 8-bit", type: "qwenimage", editImages: 10, packGb: 24 };
  const reference = (n: number) => ({ filename: `/staged/ref${n}.png`, url: "data:,", width: 800, height: 600 });

  beforeEach(() => {
    resetCreateStoreForTests();
  });

  it.each([
    { memory: 16, source: SQUARE, refs: 3 },
    { memory: 48, source: SQUARE, refs: 5 },
    { memory: 64, source: SQUARE, refs: 9 },
    { memory: 64, source: { width: 2048, height: 1536 }, refs: 6 },
    { memory: 0, source: SQUARE, refs: 4 },
  ])("$memory GB, a $source.width × $source.height source and $refs references", ({ memory, source, refs }) => {
    useCreateStore.getState().setIntent("edit");
    useCreateStore.setState({
      backend: "local",
      imageModelList: [QWEN] as never,
      imageModel: QWEN.name,
      imageModelType: "qwenimage",
      source: { filename: "/staged/src.png", url: "data:,", ...source },
      references: Array.from({ length: refs }, (_, i) => reference(i + 2)),
    });
    const state = useCreateStore.getState();
    const promised = Math.min(refs, referenceLimit(referenceFacts(state, { mac: true, memoryGb: memory })));
    const sent = editInputs(state, memory).images.length - 1;
    expect(promised).toBe(sent);
  });
});
