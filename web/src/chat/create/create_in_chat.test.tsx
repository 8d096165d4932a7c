import { beforeEach, describe, expect, it } from "vitest";
import type { Order, OrderRun } from "../../cloud/orders";
import { CREATE_ON_NOTE, CREATE_OFF_QUALIFIED_NOTE, NOT_AVAILABLE_TEXT, createAvailability, createNote, createOn } from "./availability";
import { MEDIA_TOO_LARGE_TEXT, MEDIA_TOO_MANY_TEXT, pickCreateMedia } from "./create_media";
import { REPLACED_NOTE, useCreateOrderStore } from "./order_store";
import { declinedByButtonReport, declinedByReplyReport, orderReport } from "./reports";
import { normaliseShortReply, shortReplyAction } from "./short_reply";

const ID = "0f8e7d6c-1111-4222-8333-444455556666";

function run(fields: Partial<OrderRun> = {}): OrderRun {
  return {
    engine: "create", title: "Image", model: "flux-dev", kind: "image", prompt: "fox", options: {}, inputs: {},
    price: { credits: 1200, estimated: false, source: "table" }, status: "waiting", ...fields,
  };
}

function order(fields: Partial<Order> = {}): Order {
  return {
    id: ID, conversationId: "conv-1", createdAt: 1, state: "awaiting", spentBefore: 0,
    items: [{ n: 1, type: "intent", title: "Image", detail: "Image · FLUX", kind: "image", runs: [run()] }],
    ...fields,
  };
}

describe("short replies", () => {
  it.each([
    ["ok.", "awaiting", "approve"],
    ["  Yes  please!! ", "awaiting", "approve"],
    ["Los geht's", "repricing", "approveDifference"],
    ["ok", "running", null],
    ["stop", "running", "stop"],
    ["STOP.", "awaiting", "decline"],
    ["stop", "done", null],
    ["ok let us wait a bit", "awaiting", null],
    ["maybe", "awaiting", null],
    ["ok", undefined, null],
  ] as const)("%j with an order %s → %s", (text, state, action) => {
    expect(shortReplyAction(text, state)).toBe(action);
  });

  it("measures the reply after clean-up", () => {
    expect(normaliseShortReply("a".repeat(16) + "...")).toBe("a".repeat(16));
    expect(normaliseShortReply("a".repeat(17))).toBeNull();
  });
});

describe("availability and notes", () => {
  const model = { name: "Velto Large", canCallTools: true, cloud: true, createInChat: true };
  it.each([
    [{ cloudMode: false, cloudAccess: true, model }, { shown: false }],
    [{ cloudMode: true, cloudAccess: true, model: null }, { shown: true, available: false, reason: "Pick a model first." }],
    [{ cloudMode: true, cloudAccess: true, model: { ...model, canCallTools: false } }, { shown: true, available: false, reason: "This model cannot call tools. Pick another one to use Create." }],
    [{ cloudMode: true, cloudAccess: true, model: { ...model, createInChat: false } }, { shown: true, available: false, reason: NOT_AVAILABLE_TEXT }],
    [{ cloudMode: true, cloudAccess: true, model: { ...model, contextWindow: 8192 } }, { shown: true, available: false, reason: "Velto Large has too small a context window (8k) for Create. Pick a larger model to use it." }],
    [{ cloudMode: true, cloudAccess: true, model: { ...model, contextWindow: 9216 } }, { shown: true, available: true }],
  ])("%j", (facts, answer) => {
    expect(createAvailability(facts)).toEqual(answer);
  });

  it("chooses the note and turns Create on only for single chats", () => {
    expect(createNote(true, true, false)).toBe(CREATE_ON_NOTE);
    expect(createNote(false, true, true)).toBe(CREATE_OFF_QUALIFIED_NOTE);
    expect(createNote(false, true, false)).toBeNull();
    expect(createOn(true, true, { shown: true, available: true })).toBe(false);
    expect(createOn(true, false, { shown: true, available: true })).toBe(true);
  });
});

describe("media for Create", () => {
  const file = (name: string, size = 1000, type = "") => ({ name, size, type });
  it("keeps three clips or tracks, refuses large ones and ignores other files", () => {
    const picked = pickCreateMedia([file("a.mp4"), file("big.mov", 21 * 1024 * 1024), file("b.wav"), file("notes.txt"), file("c", 10, "audio/ogg"), file("d.webm")]);
    expect(picked.kept.map((f) => f.name)).toEqual(["a.mp4", "b.wav", "c"]);
    expect(picked.notices).toEqual([MEDIA_TOO_LARGE_TEXT, MEDIA_TOO_MANY_TEXT]);
  });
});

describe("reports", () => {
  it("writes the decline reports", () => {
    expect(declinedByReplyReport(order())).toBe(
      "[Create report] The customer declined order 0f8e7d6c. Nothing was created and no Velta-Cores were used. Ask what they would like to change.",
    );
    expect(declinedByButtonReport(order(), "Not now")).toContain('declined order 0f8e7d6c with the "Not now" button on the order card.');
  });

  it("writes a finished order's report with English grouping", () => {
    const done = order({
      state: "done",
      items: [
        { n: 1, type: "preset", title: "Talking Avatar", detail: "", kind: "video", runs: [
          run({ title: "Create the voice", status: "done", jobId: "abcdef1234", spent: 500 }),
          run({ title: "Animate the speaker", status: "failed", error: "Cloud render failed.", refunded: true }),
        ] },
        { n: 2, type: "intent", title: "Image", detail: "", kind: "image", runs: [run()] },
      ],
    });
    expect(orderReport(done, 13400).split("\n")).toEqual([
      "[Create report]",
      "",
      "Order 0f8e7d6c is finished.",
      "1. Talking Avatar · Create the voice: done, result job:abcdef12, 500 credits",
      "1. Talking Avatar · Animate the speaker: failed (Cloud render failed.), refunded",
      "2. Image: not run, nothing charged",
      "Velta-Cores used by this order: 500. Used in this chat so far: 13,400.",
      "The customer already sees the results in the chat. Comment briefly in their language and suggest one sensible next step. Do not list the links, and do not start anything without a new order.",
    ]);
  });

  it("asks about a new price when the order is repricing", () => {
    const repricing = order({ state: "repricing", items: [{ n: 1, type: "intent", title: "Clip", detail: "", kind: "video", runs: [run({ approvedCredits: 1200, requoted: 1500 })] }] });
    expect(orderReport(repricing, 0)).toContain(
      "Item 1 now costs 1,500 credits, 300 more than approved. Nothing was charged for it. Ask the customer whether to continue at the new price; they confirm on the order card or with a short yes.",
    );
  });
});

describe("order store", () => {
  beforeEach(() => useCreateOrderStore.setState({ orders: {} }));

  it("replaces waiting orders with a newer one and finds an order from its tool result", () => {
    const store = useCreateOrderStore.getState();
    store.add(order({ id: "11111111-1111-4111-8111-111111111111" }));
    store.add(order({ id: "22222222-2222-4222-8222-222222222222", state: "repricing" }));
    store.add(order());
    expect(store.ordersFor("conv-1").map((o) => [o.state, o.note])).toEqual([
      ["declined", REPLACED_NOTE],
      ["declined", REPLACED_NOTE],
      ["awaiting", undefined],
    ]);
    expect(store.findForToolResult("create_order", `Order ${ID} is waiting for the customer's approval.`)?.id).toBe(ID);
    expect(store.approve(ID, 5)?.state).toBe("running");
    expect(store.decline(ID)?.state).toBe("running");
  });

  it("lists finished results and settles an interrupted run when its job is known", async () => {
    const store = useCreateOrderStore.getState();
    store.add(order({ state: "stopped", items: [{ n: 1, type: "intent", title: "Image", detail: "", kind: "image", runs: [
      run({ status: "failed", interrupted: true, jobId: "job-1", error: "Interrupted by a reload." }),
    ] }] }));
    await store.catchUp("conv-1", async (id) => ({ id, status: "succeeded", result_url: "https://cdn/1.png", cost_units: 1200 }));
    expect(store.get(ID)?.state).toBe("done");
    expect(store.results("conv-1")).toEqual([{ jobId: "job-1", kind: "image", createdAt: 1, title: "Image", resultUrl: "https://cdn/1.png" }]);
    expect(store.spent("conv-1")).toBe(1200);
  });
});

describe("order card", () => {
  it("shows the items, the total and the buttons of the order's state", async () => {
    const { act } = await import("react");
    const { createRoot } = await import("react-dom/client");
    const { OrderCardView } = await import("./OrderCard");
    (globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;
    const host = document.createElement("div");
    const root = createRoot(host);
    const calls: string[] = [];
    const actions = { approve: () => calls.push("approve"), decline: () => calls.push("decline"), stop: () => calls.push("stop") };
    const buttons = () => [...host.querySelectorAll("button")].map((button) => button.textContent);
    act(() => root.render(<OrderCardView order={order()} running={false} actions={actions} />));
    expect(host.textContent).toContain("Image · FLUX1,200 credits");
    expect(buttons()).toEqual(["Approve", "Not now"]);
    act(() => host.querySelector("button")!.click());
    const failed = order({ state: "running", items: [{ n: 1, type: "intent", title: "Clip", detail: "Clip 5 s", kind: "video", runs: [run({ status: "failed", error: "Stopped too late: it was already rendering.", refunded: false })] }] });
    act(() => root.render(<OrderCardView order={failed} running actions={actions} />));
    expect(buttons()).toEqual(["Stop"]);
    expect(host.textContent).toContain("Failed · Stopped too late: it was already rendering.");
    expect(calls).toEqual(["approve"]);
    act(() => root.unmount());
  });
});

describe("gallery sync", () => {
  it("copies each finished run with a result once, and character runs only from the use tab", async () => {
    const { galleryItemsFromOrders } = await import("./gallery_sync");
    const finished = order({
      state: "done",
      items: [
        { n: 1, type: "intent", title: "Image", detail: "", kind: "image", runs: [run({ status: "done", jobId: "j1", resultUrl: "https://cdn/1.png" })] },
        { n: 2, type: "intent", title: "Character", detail: "", kind: "image", runs: [run({ status: "done", jobId: "j2", resultUrl: "https://cdn/2", intent: "character", characterTab: "train" })] },
        { n: 3, type: "intent", title: "Character", detail: "", kind: "image", runs: [run({ status: "done", jobId: "j3", resultUrl: "https://cdn/3.png", intent: "character", characterTab: "use" })] },
        { n: 4, type: "intent", title: "Clip", detail: "", kind: "video", runs: [run({ status: "failed", jobId: "j4" })] },
      ],
    });
    const first = galleryItemsFromOrders([finished], []);
    expect(first.map((item) => item.id)).toEqual(["j1", "j3"]);
    expect(galleryItemsFromOrders([finished], first)).toEqual([]);
  });
});
