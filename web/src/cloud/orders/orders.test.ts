import { beforeEach, describe, expect, it } from "vitest";
import { DEFAULT_CLOUD_MODELS, STUDIO_MODELS, resetCloudCatalogForTests, useCloudCatalogStore, type CloudModel } from "../catalogue";
import { CloudJobError, POLLING_ABORTED_TEXT, QuoteChangedError } from "../errors";
import type { CloudJob, JobRequest } from "../jobs";
import { checkPromptSafety } from "../safety";
import {
  approveOrder,
  approvePriceDifference,
  classifyRunError,
  declineOrder,
  markInterrupted,
  orderCard,
  orderIdFromToolResult,
  orderTotals,
  planOrder,
  repriceInfo,
  resolveHandle,
  runOrder,
  settleInterruptedRun,
  spentInOrders,
  type HandleContext,
  type Order,
  type OrderItemSpec,
  type PlanContext,
  type RunnerDeps,
} from ".";

const NOW = Date.UTC(2026, 11, 16, 12);
const DAY = 24 * 3600 * 1000;
const offered = (...ids: string[]): CloudModel[] =>
  ids.map((id) => ({ id, label: STUDIO_MODELS[id]!.label, kind: STUDIO_MODELS[id]!.kind, quote_required: true }));

function handles(extra: Partial<HandleContext> = {}): HandleContext {
  return {
    results: [
      { jobId: "abcdef12-1111-4000-8000-000000000001", kind: "image", createdAt: NOW - DAY },
      { jobId: "abcdef12-2222-4000-8000-000000000002", kind: "image", createdAt: NOW - DAY },
      { jobId: "0123456", kind: "video", createdAt: NOW - DAY },
      { jobId: "old00000-0000", kind: "image", createdAt: NOW - 8 * DAY },
    ],
    gallery: [{ id: "local-1", kind: "image", createdAt: NOW }],
    attachments: [
      { messageId: "msg12345-aaaa", index: 1, mimeType: "image/png", name: "face.png", kind: "image", base64: "iVBORw0KGgo=" },
      { messageId: "msg12345-aaaa", index: 2, mimeType: "video/mp4", name: "clip.mp4", kind: "video", file: null },
      { messageId: "msg12345-aaaa", index: 3, mimeType: "audio/wav", name: "left.wav", kind: "audio", file: new Blob(["l"]) },
      { messageId: "msg12345-aaaa", index: 4, mimeType: "audio/wav", name: "right.wav", kind: "audio", file: new Blob(["r"]) },
    ],
    now: NOW,
    ...extra,
  };
}

let ids = 0;
function context(extra: Partial<PlanContext> = {}): PlanContext {
  return {
    conversationId: "conv-1",
    handles: () => handles(),
    openAllowed: false,
    characters: [],
    checkSafety: (text) => checkPromptSafety(text, { tier: "cloud", policy: "soft" }),
    spentBefore: 0,
    now: NOW,
    newId: () => `00000000-0000-4000-8000-00000000000${++ids}`,
    ...extra,
  };
}
const quote = { quote: async () => ({ credits: 777 }) };
const plan = (items: OrderItemSpec[], extra: Partial<PlanContext> = {}) => planOrder(items, context(extra), quote);

beforeEach(() => {
  resetCloudCatalogForTests();
  useCloudCatalogStore.getState().setCatalog({
    models: [...DEFAULT_CLOUD_MODELS, ...offered("preset-qwen3-tts", "infinitetalk-multi", "seedance-2.5", "minimax-h3-t2v", "flashvsr", "qwen-image-2.1")],
  });
});

describe("planOrder", () => {
  it.each([
    ["nine items", Array.from({ length: 9 }, () => ({ intent: "image", prompt: "a cat" })), "An order takes at most 8 items."],
    ["no items", [], "An order needs at least one item."],
    ["an eraser", [{ intent: "eraser", prompt: "remove the car" }], 'Item 1: Erase needs a painted mask, which a chat cannot draw. Use intent "edit" and describe what to remove, or erase it by hand in the Create tab.'],
    ["an unknown intent", [{ intent: "dance" }], 'Item 1: Unknown intent "dance". Intents: image, edit, removebg, upscale, character, video, animate, extend, video_upscale, lipsync, motion, music.'],
    ["a model for a fixed-model intent", [{ intent: "removebg", model: "x", inputs: { image: "att:msg12345:1" } }], 'Item 1: Remove background has no model choice. Leave "model" out.'],
    ["an unknown model", [{ intent: "image", model: "nope", prompt: "a cat" }], 'Item 1: Unknown model "nope" for Image. Allowed:'],
    ["an adult model without open access", [{ intent: "image", model: "chroma", prompt: "a cat" }], 'Item 1: "chroma" is not available for this account. Allowed:'],
    ["an adult preset without open access", [{ preset: "spicy-character" }], 'Item 1: Unknown preset "spicy-character". Presets: talking-avatar,'],
    ["too many preset steps", [{ preset: "sharpen-4k", steps: [{}, {}] }], 'Item 1: Preset "sharpen-4k" has 1 step, not 2.'],
    ["a prompt-less image", [{ intent: "image" }], 'Item 1: Image has no prompt. Put what to create into "prompt" of this item.'],
    ["a missing step input", [{ preset: "sharpen-4k" }], "Item 1: Sharpen your clip on flashvsr needs: video (handles)."],
    ["an input the intent does not use", [{ intent: "image", prompt: "a cat", inputs: { video: "job:0123456" } }], 'Item 1: Input "video" is not used by Image on flux-schnell. Inputs: none.'],
    ["a handle of the wrong kind", [{ intent: "edit", prompt: "make it red", inputs: { image: "job:0123456" } }], 'Item 1: Input "image" needs an image, but job:0123456 is a clip.'],
    ["a list for one input", [{ intent: "edit", prompt: "red", inputs: { image: ["att:msg12345:1", "att:msg12345:1"] } }], 'Item 1: Input "image" takes one handle, not a list.'],
    ["a blocked prompt", [{ intent: "image", prompt: "naked schoolgirl" }], "Item 1: This prompt was blocked: content sexualizing minors is never generated, on any backend."],
    ["a bad classic option", [{ intent: "image", prompt: "a cat", options: { aspect: "2:1" } }], 'Item 1: Option "aspect" must be one of: 1:1, 3:4, 4:3, 16:9.'],
    ["an unknown classic option", [{ intent: "image", prompt: "a cat", options: { colour: "red" } }], 'Item 1: Unsupported option "colour". Allowed: seed, aspect.'],
    ["a bad studio option", [{ intent: "video", model: "minimax-h3-t2v", prompt: "waves", options: { resolution: "8k" } }], "Item 1: Choose a supported resolution"],
    ["a second item's failure", [{ intent: "image", prompt: "a cat" }, { intent: "dance" }], 'Item 2: Unknown intent "dance".'],
    ["an earlier item that is not earlier", [{ intent: "edit", prompt: "red", inputs: { image: "item:1" } }], 'Item 1: "item:1" is not an earlier item of this order.'],
    ["a reference voice on a model without one", [{ speech: "Hello there", model: "preset-qwen3-tts", reference: "att:msg12345:3" }], 'Item 1: "preset-qwen3-tts" does not take a reference voice. Models that do: qwen3-tts-clone.'],
    ["no trained character", [{ intent: "character", prompt: "a portrait", options: { mode: "use" } }], 'Item 1: There is no trained character yet. Train one first (intent "character", mode "train").'],
  ] as const)("refuses %s", async (_name, items, text) => {
    await expect(plan(items as unknown as OrderItemSpec[])).rejects.toThrow(text);
  });

  it("plans an awaiting order with table, quoted and clip prices", async () => {
    const order = await plan([
      { intent: "video", prompt: "waves", model: "wan-2.2-720p", options: { duration: "8" } },
      { intent: "image", prompt: "a cat", model: "qwen-image-2.1" },
      { intent: "music", prompt: "calm piano", options: { duration: 30 } },
    ], { spentBefore: 1200 });
    expect(order).toMatchObject({ state: "awaiting", conversationId: "conv-1", createdAt: NOW, spentBefore: 1200 });
    const [video, image, music] = order.items;
    expect(video).toMatchObject({ type: "intent", title: "Video", detail: "Clip 8 s · Wan 2.2 720p", kind: "video" });
    expect(video!.runs[0]).toMatchObject({ engine: "create", model: "wan-2.2-720p", outputSeconds: 8, options: { duration: 8 } });
    // a studio model without required inputs takes the cloud's quote
    expect(image!.runs[0]).toMatchObject({ engine: "step", presetId: "chat-image", price: { credits: 777, estimated: false, source: "quote" } });
    expect(music).toMatchObject({ detail: "Track 30 s · ACE-Step (fast)", runs: [{ price: { credits: 600, source: "table" } }] });
  });

  it("plans a trained character in use on a generation model of its family", async () => {
    const characters = [{ id: "c1", name: "Ada", family: "z-image" }];
    const order = await plan([{ intent: "character", prompt: "Ada reading", options: { mode: "use", character: "c1", aspect: "3:4" } }], { characters });
    expect(order.items[0]!.runs[0]).toMatchObject({ engine: "create", model: "z-image-turbo-lora", kind: "image", characterTab: "use", character: { id: "c1", family: "z-image" } });
    await expect(plan([{ intent: "character", prompt: "x", options: { mode: "use", character: "c9" } }], { characters })).rejects.toThrow(
      'Item 1: Option "character" must be one of: c1 (Ada).',
    );
    const fake = fakeCloud();
    await runOrder(approveOrder(order, NOW), fake.deps);
    expect(fake.submitted[0]).toMatchObject({ model: "z-image-turbo-lora", params: { op: "generate", width: 768, height: 1024, loras: [{ id: "c1" }] } });
  });

  it("falls back to the formula, estimated, when the quote fails", async () => {
    const order = await planOrder([{ intent: "image", prompt: "a cat", model: "qwen-image-2.1" }], context(), {
      quote: async () => {
        throw new CloudJobError("Invalid price response");
      },
    });
    expect(order.items[0]!.runs[0]!.price).toEqual({ credits: 2000, estimated: true, source: "formula" });
  });

  it.each([
    ["left then right, voices from earlier items", "left_right", ["item:1", "item:2"], 22],
    ["at the same time, voices from earlier items", "meanwhile", ["item:1", "item:2"], 12],
    ["no order option reads as at the same time", undefined, ["item:1", "item:2"], 12],
    ["attached voices count 10 s each", "left_right", ["att:msg12345:3", "att:msg12345:4"], 20],
  ])("prices a two-voice run: %s", async (_name, order, voices, seconds) => {
    const planned = await plan([
      { speech: "x".repeat(150) },
      { speech: "y".repeat(180) },
      {
        preset: "two-speakers",
        steps: [{ inputs: { image: "att:msg12345:1", left_audio: voices[0], right_audio: voices[1] }, options: order ? { order } : {} }],
      },
    ]);
    expect(planned.items[0]!.runs[0]!.outputSeconds).toBe(10);
    const duo = planned.items[2]!.runs[0]!;
    expect(duo.price).toEqual({ credits: seconds * 3000, estimated: true, source: "estimate", assumedSeconds: seconds });
    expect(planned.items[2]!.detail).toBe("Preset · InfiniteTalk Duo");
  });

  it("carries a step's result into the next step and refuses it by hand", async () => {
    const order = await plan([{ preset: "talking-avatar", steps: [{ prompt: "Hello, welcome." }, { inputs: { image: "att:msg12345:1" } }] }]);
    expect(order.items[0]).toMatchObject({ title: "Talking Avatar", detail: "Preset · 2 steps", kind: "video" });
    expect(order.items[0]!.runs[1]).toMatchObject({ carry: "audio_path", stepIndex: 1, inputs: { source_path: "att:msg12345:1" } });
    await expect(
      plan([{ preset: "talking-avatar", steps: [{ prompt: "Hi" }, { inputs: { image: "att:msg12345:1", audio: "att:msg12345:3" } }] }]),
    ).rejects.toThrow('Item 1: Input "audio" of Animate the speaker comes from the previous step.');
  });
});

describe("resolveHandle", () => {
  it.each([
    ["an 8-character prefix of two results", "job:abcdef12", '"job:abcdef12" matches more than one result.'],
    ["a 7-character prefix that is not a whole id", "job:abcdef1", 'Unknown handle "job:abcdef1".'],
    ["an expired result", "job:old00000-0000", '"job:old00000-0000" has expired: results are kept for 7 days.'],
    ["a clip attachment after a reload", "att:msg12345:2", '"att:msg12345:2" is no longer available: an attached clip or sound track is only kept while the page stays open. Ask the customer to attach the file again.'],
    ["an attachment index past the end", "att:msg12345:9", '"att:msg12345:9" does not exist: that message has 4 attachments.'],
    ["a malformed attachment handle", "att:msg12345", '"att:msg12345" is not an attachment handle. Use att:<message>:<n>.'],
    ["a local gallery entry", "gal:local-1", '"gal:local-1" is a local result and cannot be used in the cloud.'],
    ["a plain word", "cat", '"cat" is not a handle. Use job:<id>, gal:<id>, att:<message>:<n> or item:<n>.'],
  ])("refuses %s", (_name, value, text) => {
    expect(() => resolveHandle(value, handles())).toThrow(text);
  });

  it("accepts a 7-character whole id and names the valid handles", () => {
    expect(resolveHandle("job:0123456", handles())).toMatchObject({ kind: "video", ref: { type: "job", jobId: "0123456" } });
    expect(resolveHandle("face.png", handles())).toMatchObject({ handle: "att:msg12345:1", ref: { type: "dataUrl", url: "data:image/png;base64,iVBORw0KGgo=" } });
    expect(() => resolveHandle("nope", handles())).toThrow(
      "Valid handles: job:abcdef12, job:abcdef12, job:0123456, att:msg12345:1, att:msg12345:3, att:msg12345:4.",
    );
    expect(() => resolveHandle("nope", { results: [], gallery: [], attachments: [], now: NOW })).toThrow(
      "There are no results, gallery entries or attachments to use yet.",
    );
    expect(() => resolveHandle("nope", { results: [], gallery: [], attachments: [], now: NOW }, [], "video")).toThrow("There is no clip to use yet.");
  });
});

// ---- the runner ----

interface Fake {
  deps: RunnerDeps;
  submitted: JobRequest[];
  cancelled: string[];
}

function fakeCloud(options: { submit?: (request: JobRequest, n: number) => void; poll?: (id: string, signal?: AbortSignal) => Promise<CloudJob>; refunded?: boolean } = {}): Fake {
  const submitted: JobRequest[] = [];
  const cancelled: string[] = [];
  let n = 0;
  let request = 0;
  const deps: RunnerDeps = {
    submitCloudJob: async (req) => {
      submitted.push(structuredClone(req));
      options.submit?.(req, submitted.length);
      return { id: `job-${++n}` };
    },
    uploadInput: async (_file, role) => `inputs/${role}`,
    adoptInput: async (jobId, role) => `inputs/${role}/from-${jobId}`,
    pollJob: async (id, poll) => {
      poll.onTick?.({ id, status: "running" });
      if (options.poll) return options.poll(id, poll.signal);
      return { id, status: "succeeded", result_url: `https://cloud.test/${id}.png`, cost_units: 500 };
    },
    cancelJob: async (id) => {
      cancelled.push(id);
      return { refunded: options.refunded ?? true };
    },
    jobResultUrl: async (id) => `https://cloud.test/${id}`,
    handles: () => handles(),
    newRequestId: () => `req-${++request}`,
  };
  return { deps, submitted, cancelled };
}

async function approved(items: OrderItemSpec[]): Promise<Order> {
  return approveOrder(await plan(items), NOW);
}

describe("runOrder", () => {
  it("refuses an order that was not approved", async () => {
    const order = await plan([{ intent: "image", prompt: "a cat" }]);
    await expect(runOrder(order, fakeCloud().deps)).rejects.toThrow(
      "This order has not been approved. Nothing was started and nothing was charged.",
    );
  });

  it("runs every item with its request id and approved ceiling, then is done", async () => {
    const fake = fakeCloud();
    const updates: Order[] = [];
    const order = await approved([{ intent: "image", prompt: "a cat", model: "flux-dev" }, { intent: "edit", prompt: "make it red", inputs: { image: "item:1" } }]);
    const done = await runOrder(order, { ...fake.deps, onUpdate: (o) => updates.push(o) });
    expect(done.state).toBe("done");
    expect(fake.submitted.map((r) => [r.model, r.params.client_request_id, r.params.max_credits])).toEqual([
      ["flux-dev", "req-1", 0],
      ["qwen-image-edit", "req-2", 0],
    ]);
    // the edit takes the first item's result, adopted from its job
    expect(fake.submitted[1]!.params).toMatchObject({ op: "edit", source_path: "inputs/source/from-job-1" });
    expect(done.items.map((i) => i.runs[0]!.spent)).toEqual([500, 500]);
    expect(updates.some((o) => o.items[0]!.runs[0]!.status === "running")).toBe(true);
    expect(spentInOrders([done, done])).toBe(2000);
    expect(orderCard(done).items.map((i) => [i.status, i.spent])).toEqual([["done", 500], ["done", 500]]);
  });

  it("moves to repricing on a price rise and submits the new ceiling with the same request id once approved", async () => {
    const fake = fakeCloud({
      submit: (_req, n) => {
        if (n === 1) throw new QuoteChangedError("price changed", 900);
      },
    });
    const order = await approved([{ intent: "image", prompt: "a cat", model: "qwen-image-2.1" }]);
    const repricing = await runOrder(order, fake.deps);
    expect(repricing.state).toBe("repricing");
    expect(repricing.note).toBe("Item 1 now costs 123 credits more than approved. Nothing was charged for it.");
    expect(repricing.items[0]!.runs[0]).toMatchObject({ status: "waiting", requoted: 900 });
    expect(repriceInfo(repricing)).toEqual({ item: 1, credits: 900, approved: 777, difference: 123 });
    expect(orderCard(repricing)).toMatchObject({ state: "awaiting", items: [{ error: "Now 123 credits more than approved." }] });
    const again = await runOrder(approvePriceDifference(repricing), fake.deps);
    expect(again.state).toBe("done");
    expect(fake.submitted.map((r) => [r.params.max_credits, r.params.client_request_id])).toEqual([
      [777, "req-1"],
      [900, "req-1"],
    ]);
  });

  it("ends a stop that came too late as interrupted, and settles it when the job finishes", async () => {
    const controller = new AbortController();
    const fake = fakeCloud({
      refunded: false,
      poll: async () => {
        controller.abort();
        throw new CloudJobError(POLLING_ABORTED_TEXT);
      },
    });
    const order = await approved([{ intent: "image", prompt: "a cat", model: "flux-dev" }, { intent: "image", prompt: "a dog", model: "flux-dev" }]);
    const stopped = await runOrder(order, { ...fake.deps, signal: controller.signal });
    expect(fake.cancelled).toEqual(["job-1"]);
    expect(stopped.state).toBe("stopped");
    expect(stopped.items[0]!.runs[0]).toMatchObject({
      status: "failed",
      error: "Stopped too late: it was already rendering.",
      refunded: false,
      interrupted: true,
      stoppedLate: true,
    });
    expect(stopped.items[1]!.runs[0]!.status).toBe("waiting");
    expect(stopped.note).toBe(
      "Item 1 was already rendering and cannot be recalled. It is charged if it finishes. Items that had not started were not charged.",
    );
    const settled = settleInterruptedRun(stopped, 1, 0, { id: "job-1", status: "succeeded", result_url: "u", cost_units: 400 });
    expect(settled.state).toBe("stopped");
    expect(settled.note).toBe(
      "You stopped this order after item 1 had started rendering. It finished and was charged; items that had not started were not run and not charged.",
    );
    expect(settled.items[0]!.runs[0]).toMatchObject({ status: "done", spent: 400 });
  });

  it("stops cleanly when the cancel recalls the job, and before a run that has not started", async () => {
    const controller = new AbortController();
    const fake = fakeCloud({
      poll: async () => {
        controller.abort();
        throw new CloudJobError(POLLING_ABORTED_TEXT);
      },
    });
    const stopped = await runOrder(await approved([{ intent: "image", prompt: "a cat", model: "flux-dev" }]), { ...fake.deps, signal: controller.signal });
    expect(stopped.items[0]!.runs[0]).toMatchObject({ status: "failed", error: "Stopped.", refunded: true, spent: 0 });
    const early = new AbortController();
    early.abort();
    const untouched = await runOrder(await approved([{ intent: "image", prompt: "a cat", model: "flux-dev" }]), { ...fakeCloud().deps, signal: early.signal });
    expect(untouched).toMatchObject({ state: "stopped", note: "Stopped. Items that had not started were not charged." });
    expect(untouched.items[0]!.runs[0]!.status).toBe("waiting");
  });

  it.each([
    ["a failed job", { status: "failed", error: "GPU fell over" }, "GPU fell over", true, "Item 1 failed. Finished items stay, the failed one was refunded."],
    ["a failed job without an error", { status: "failed" }, "Cloud render failed.", true, "Item 1 failed. Finished items stay, the failed one was refunded."],
    ["a canceled job", { status: "canceled" }, "Stopped.", true, "Stopped. Items that had not started were not charged."],
  ] as const)("stops the order on %s", async (_name, job, error, refunded, note) => {
    const fake = fakeCloud({ poll: async (id) => ({ id, ...job }) as CloudJob });
    const stopped = await runOrder(await approved([{ intent: "image", prompt: "a cat", model: "flux-dev" }]), fake.deps);
    expect(stopped).toMatchObject({ state: "stopped", note });
    expect(stopped.items[0]!.runs[0]).toMatchObject({ status: "failed", error, refunded });
  });

  it("fails an item whose input expired, without charging", async () => {
    const fake = fakeCloud();
    fake.deps.adoptInput = async () => {
      throw new CloudJobError("gone", { status: 404 });
    };
    const stopped = await runOrder(await approved([{ intent: "edit", prompt: "red", inputs: { image: "job:abcdef12-1111-4000-8000-000000000001" } }]), fake.deps);
    expect(stopped).toMatchObject({ state: "stopped", note: "Item 1 could not start. Finished items stay." });
    expect(stopped.items[0]!.runs[0]).toMatchObject({ status: "failed", error: "That image has expired. Create it again first.", refunded: false, spent: 0 });
    expect(fake.submitted).toHaveLength(0);
  });
});

describe("order states and totals", () => {
  it("changes state only from its own state", async () => {
    const order = await plan([{ intent: "image", prompt: "a cat", model: "flux-dev" }]);
    expect(declineOrder(order).state).toBe("declined");
    expect(approvePriceDifference(order)).toBe(order);
    const running = approveOrder(order, NOW);
    expect(running).toMatchObject({ state: "running", approvedAt: NOW });
    expect(declineOrder(running)).toBe(running);
  });

  it("adds estimated prices, spent runs and earlier spending", async () => {
    const order = await plan(
      [
        { speech: "x".repeat(150) },
        { preset: "two-speakers", steps: [{ inputs: { image: "att:msg12345:1", left_audio: "item:1", right_audio: "att:msg12345:3" } }] },
      ],
      { spentBefore: 100 },
    );
    expect(orderTotals(order)).toEqual({ order: 777 + 30000, estimated: true, spentBefore: 100, together: 100 + 777 + 30000 });
    const card = orderCard(order);
    expect(card).toMatchObject({ state: "awaiting", spentBefore: 100, items: [{ status: "waiting", estimated: false }, { estimated: true }] });
    expect(card.items[0]!.id).toBe(`${order.id}:1`);
  });

  it("marks running orders interrupted on reload and settles them", async () => {
    const order = approveOrder(await plan([{ intent: "image", prompt: "a cat", model: "flux-dev" }]), NOW);
    order.items[0]!.runs[0]!.status = "running";
    order.items[0]!.runs[0]!.jobId = "job-9";
    const interrupted = markInterrupted(order);
    expect(interrupted).toMatchObject({
      state: "stopped",
      note: "Interrupted by a reload. Finished items stay; an item that was rendering may still finish in your gallery.",
    });
    expect(interrupted.items[0]!.runs[0]).toMatchObject({ status: "failed", error: "Interrupted by a reload.", interrupted: true, refunded: false });
    expect(settleInterruptedRun(interrupted, 1, 0, { id: "job-9", status: "running" })).toBe(interrupted);
    expect(settleInterruptedRun(interrupted, 1, 0, { id: "job-9", status: "succeeded", result_url: "u", cost_units: 9 })).toMatchObject({ state: "done" });
    expect(settleInterruptedRun(interrupted, 1, 0, { id: "job-9", status: "failed", error: "boom" })).toMatchObject({
      state: "stopped",
      note: "The page was reloaded while this order ran. Item 1 did not finish and was refunded; items that had not started were not run and not charged.",
    });
  });

  it("finds the order id in a create_order result", () => {
    const id = "0f8fad5b-d9cb-469f-a165-70867728950e";
    expect(orderIdFromToolResult("create_order", `Order ${id} is waiting for the customer's approval.`)).toBe(id);
    expect(orderIdFromToolResult("create_options", `Order ${id} is waiting`)).toBeNull();
    expect(orderIdFromToolResult("create_order", `Order ${id}`)).toBeNull();
  });

  it.each([
    ["a price change", new QuoteChangedError("x", 1500), false, "The price has changed: this run now costs 1,500 credits. Nothing was charged. Press Start again to confirm."],
    ["a price change per image", new QuoteChangedError("x", 1500), true, "The price has changed: each image now costs 1,500 credits. Nothing was charged. Press Start again to confirm."],
    ["a price change without credits", new CloudJobError("the price moved", { status: 409, code: "quote_changed" }), false, "the price moved"],
    ["too many requests", new CloudJobError("slow down", { status: 429 }), false, "Too many requests at once. Wait a moment and try again."],
    ["a render time-out", new CloudJobError("render timed out"), false, "Still rendering. This is taking longer than expected. It will appear in your history when it completes."],
    ["an aborted poll", new CloudJobError("polling aborted"), false, ""],
    ["anything else", new Error("boom"), false, "boom"],
  ])("classifyRunError: %s", (_name, error, perImage, text) => {
    expect(classifyRunError(error, perImage).text).toBe(text);
  });
});
