import { beforeEach, describe, expect, it } from "vitest";
import { DEFAULT_CLOUD_MODELS, resetCloudCatalogForTests, useCloudCatalogStore } from "../../cloud/catalogue";
import type { HandleContext, Order } from "../../cloud/orders";
import { checkPromptSafety } from "../../cloud/safety";
import { NO_ORDER_TAIL, foldSteps, readOrderItems, runCreateOrder } from "./create_order_tool";
import type { CreateToolEnv } from "./tool_env";

const NOW = Date.UTC(2026, 11, 16, 12);
const ORDER_ID = "0f8e7d6c-1111-4222-8333-444455556666";

const handles = (): HandleContext => ({
  results: [{ jobId: "abcdef12-1111-4000-8000-000000000001", kind: "audio", createdAt: NOW - 1000 }],
  gallery: [],
  attachments: [{ messageId: "msg12345-aaaa", index: 1, mimeType: "image/png", name: "face.png", kind: "image", base64: "iVBORw0KGgo=" }],
  now: NOW,
});

function env(fields: Partial<CreateToolEnv> = {}) {
  const orders: Order[] = [];
  const use: CreateToolEnv = {
    conversationId: "conv-1",
    handles,
    openAllowed: async () => false,
    checkSafety: async () => (text: string) => checkPromptSafety(text, { tier: "cloud", policy: "soft" }),
    characters: async () => [],
    credits: async () => 5000,
    spentBefore: () => 0,
    priceDeps: {},
    addOrder: (order) => void orders.push(order),
    newId: () => ORDER_ID,
    now: () => NOW,
    ...fields,
  };
  return { use, orders };
}

beforeEach(() => {
  resetCloudCatalogForTests();
  useCloudCatalogStore.getState().setCatalog({ models: [...DEFAULT_CLOUD_MODELS] });
});

describe("reading create_order items", () => {
  it("takes one item given as JSON object text", () => {
    expect(readOrderItems({ items: '{"intent":"image","prompt":"a red fox"}' })).toEqual([{ intent: "image", prompt: "a red fox" }]);
  });

  it("folds the steps of an intent item into the item", () => {
    expect(readOrderItems({ items: [{ intent: "image", prompt: "fox", steps: [{ prompt: "fox", model: "flux-dev" }] }] })).toEqual([
      { intent: "image", prompt: "fox", model: "flux-dev" },
    ]);
    expect(foldSteps({ intent: "image", prompt: "fox", steps: [{ prompt: "cat" }] })).toBeNull();
    expect(foldSteps({ intent: "image", steps: [{ prompt: "a" }, { model: "b" }] })).toBeNull();
    expect(foldSteps({ intent: "image", steps: [{ intent: "video", prompt: "a" }] })).toBeNull();
    expect(foldSteps({ speech: "", steps: ["Hello there", { voice: "Serena" }] })).toBeNull();
    expect(foldSteps({ intent: "image", options: { seed: 1 }, steps: [{ prompt: "a", aspect: "16:9", seed: 2 }] })).toEqual({
      intent: "image",
      prompt: "a",
      options: { aspect: "16:9", seed: 1 },
    });
  });

  it.each([
    [{ items: [] }, "items must be a list of one or more items."],
    [{ items: [{}] }, 'Item 1 is empty. An item is one of {"intent":"image"'],
    [{ items: [{ steps: [{}, " "] }] }, "Item 1 is empty (its steps hold nothing). An item is one of"],
    [{ items: [{ prompt: "fox" }] }, "Item 1 does not say what to create: it has prompt but no intent, preset or speech. An item is one of"],
    [{ items: [{ intent: "image", speech: "hi" }] }, "Item 1 has intent and speech. An item takes exactly one of intent, preset or speech; make one item for each."],
    [{ items: [{ preset: "talking-avatar", prompt: "x" }] }, "Item 1: a preset takes its prompt per step, inside steps."],
    [{ items: [{ speech: "hi", prompt: "x" }] }, 'Item 1: speech takes its words in "speech" and a reference voice in "reference".'],
    [{ items: [{ intent: "image", reference: "a cat" }] }, 'Item 1: "reference" is only for a speech item.'],
    [{ items: [{ intent: "image", colour: "red", size: 2 }] }, "Item 1: unknown fields colour, size. Allowed: intent, preset, speech,"],
    [{ items: [{ intent: ["image"] }] }, "Item 1 intent must be text."],
    [{ items: [{ intent: "image", options: "{bad" }] }, "Item 1 options is not valid JSON."],
    [{ items: [], extra: 1 }, "create_order: unknown field extra. Allowed: items."],
  ])("%j fails with %j", (args, start) => {
    expect(() => readOrderItems(args)).toThrow(start);
  });

  it("turns a handle reference into the only input of a lip-sync model that takes one", () => {
    const [item] = readOrderItems({ items: [{ intent: "upscale", reference: "job:abcdef12" }] });
    expect(item).toEqual({ intent: "upscale", inputs: { image: "job:abcdef12" } });
    expect(() => readOrderItems({ items: [{ intent: "lipsync", reference: "job:abcdef12" }] })).toThrow('"reference" is only for a speech item');
  });
});

describe("runCreateOrder", () => {
  it("stores a planned order and answers its summary", async () => {
    const { use, orders } = env({ spentBefore: () => 1200 });
    const text = await runCreateOrder({ items: [{ intent: "image", prompt: "a red fox in the snow" }] }, use);
    expect(orders).toHaveLength(1);
    const lines = text.split("\n");
    expect(lines[0]).toBe(`Order ${ORDER_ID} is waiting for the customer's approval. Nothing has been created yet and no Velta-Cores were used.`);
    expect(lines[1]).toMatch(/^1\. .+: [\d,]+ credits$/);
    expect(lines[2]).toMatch(/^This order: [\d,]+ credits\. Already used in this chat: 1,200\. Together: [\d,]+\.$/);
    expect(lines.at(-1)).toBe(
      "The customer approves it on the order card or by replying with a short yes. Tell them what the order contains and what it costs; do not claim anything is being created.",
    );
  });

  it("answers failures as text and stores nothing", async () => {
    const { use, orders } = env();
    expect(await runCreateOrder({ items: [{ intent: "teleport" }] }, use)).toMatch(/^Error: Item 1: Unknown intent "teleport"\..* No order was created/);
    expect(await runCreateOrder({ items: 3 }, env({ conversationId: null }).use)).toBe(`Error: Create orders need an open chat. ${NO_ORDER_TAIL}`);
    expect(orders).toEqual([]);
  });
});
