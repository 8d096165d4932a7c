// Create in chat on the real send path: the OpenAI-style stand-in plays a
// cloud model that calls the Create tools; the orders run against fake cloud
// job functions. What each turn offers and says, the short replies, the
// reports as hidden turns, the gallery copy and the catch-up after a reload.
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { getToolRegistry, resetToolRegistryForTests } from "../../agent/tool_layer";
import { usePermissionStore } from "../../agent/permission_store";
import { resetApprovals } from "../../agent/approval_queue";
import { setAgentRetryDelayForTests } from "../../agent/loop/run_agent";
import { resetBridgeForTests } from "../../bridge/backend";
import { resetClientHooks, resetSendLadderMemory, setClientHooks, setProviderDirectory, type ProviderDirectory } from "../clients";
import { DEFAULT_CLOUD_MODELS, resetCloudCatalogForTests, useCloudCatalogStore } from "../../cloud/catalogue";
import type { CloudJob } from "../../cloud";
import { markInterrupted, type Order, type RunnerDeps } from "../../cloud/orders";
import { resetCreateStoreForTests, useCreateStore } from "../../create/create_store";
import { useModelStore } from "../../models";
import { useCloudAccountStore } from "../../stores/cloud_account_store";
import { useSettingsStore } from "../../stores/settings_store";
import { sse, startChatStandin, type ChatStandin } from "../../testing/chat_standins";
import { resetSendHandOffsForTests } from "../send/hand_offs";
import { regenerateMessage, sendMessage } from "../send/send_message";
import { useChatStore } from "../store";
import { CREATE_OFF_QUALIFIED_NOTE, CREATE_ON_NOTE } from "./availability";
import { installCreateInChat, resetCreateInstallForTests } from "./install_create";
import { conversationHandles } from "./default_tool_env";
import { catchUpOrders, setOrderRunnerDepsForTests, stopCatchUpForTests } from "./order_actions";
import { useCreateOrderStore } from "./order_store";

vi.setConfig({ testTimeout: 30_000, hookTimeout: 30_000 });

const ROUTE = "/v1/chat/completions";
const delta = (content: string) => sse({ choices: [{ index: 0, delta: { content } }] });
const call = (name: string, args: unknown) =>
  sse({ choices: [{ index: 0, delta: { tool_calls: [{ index: 0, id: "c0", type: "function", function: { name, arguments: JSON.stringify(args) } }] } }] });
const finish = (reason: string) => sse({ choices: [{ index: 0, delta: {}, finish_reason: reason }] });
const stream = (...pieces: string[]) => ({ pieces: [...pieces, "data: [DONE]\n\n"], type: "text/event-stream" });
const answer = (text: string) => stream(delta(text), finish("stop"));
const oneCall = (name: string, args: unknown) => stream(call(name, args), finish("tool_calls"));
const ORDER_CALL = oneCall("create_order", { items: [{ intent: "image", prompt: "a red fox in the snow" }] });

const CASES = {
  order: {
    [ROUTE]: {
      steps: [oneCall("create_options", {}), ORDER_CALL, answer("One fox picture, see the price on the card."), answer("Your fox is in the chat now."), answer("Again: the fox is above.")],
    },
  },
  decline: { [ROUTE]: { steps: [ORDER_CALL, answer("Here is the order."), answer("No problem, what should change?")] } },
  plain: { [ROUTE]: { steps: [answer("I cannot draw here.")] } },
  clip: { [ROUTE]: { steps: [answer("What kind of music?")] } },
};

let server: ChatStandin;
beforeAll(async () => {
  server = await startChatStandin("openai/server.py", CASES);
});
afterAll(async () => {
  await server?.stop();
});

// "re-durer::<case>" is a cloud model key whose answers come from the stand-in's case.
const directory = (): ProviderDirectory => ({
  parseModelKey: (key) => ({ providerId: "openai", entryId: key.split("::")[1], modelId: "velto-large", qualified: true }),
  record: (_provider, entryId) => ({ id: "openai", entryId, name: "Stand-in", enabled: true, baseUrl: server.base(entryId!, "/v1"), isLocal: false }),
  enabledRecords: () => [],
});

interface FakeCloud {
  submitted: Record<string, unknown>[];
  jobs: Map<string, CloudJob>;
  deps: Omit<RunnerDeps, "signal" | "onUpdate">;
}

function fakeCloud(): FakeCloud {
  const submitted: Record<string, unknown>[] = [];
  const jobs = new Map<string, CloudJob>();
  const deps: FakeCloud["deps"] = {
    submitCloudJob: async (request) => {
      submitted.push(request.params);
      const id = `job-${submitted.length}-0000-0000`;
      jobs.set(id, { id, status: "succeeded", result_url: `https://files.example/${id}.png`, cost_units: 7 } as CloudJob);
      return { id };
    },
    uploadInput: async () => "inputs/x",
    adoptInput: async () => "inputs/y",
    pollJob: async (id) => jobs.get(id)!,
    cancelJob: async () => ({ ok: true, refunded: true }),
    handles: () => ({ results: [], gallery: [], attachments: [], now: Date.now() }),
    newRequestId: () => crypto.randomUUID(),
  };
  return { submitted, jobs, deps };
}

let cloud: FakeCloud;

function useCloudModel(caseName: string, fields: Record<string, unknown> = {}): string {
  const key = `re-durer::${caseName}`;
  useModelStore.setState({
    activeModel: key,
    models: [{ name: key, model: "velto-large", size: 0, type: "text", provider: "re-durer", supportsTools: true, createInChat: true, contextLength: 131072, ...fields }],
  });
  const id = useChatStore.getState().createConversation(key, "", "chat");
  useChatStore.getState().setActiveConversation(id);
  return id;
}

beforeEach(() => {
  vi.spyOn(console, "log").mockImplementation(() => {});
  vi.spyOn(console, "warn").mockImplementation(() => {});
  vi.spyOn(console, "info").mockImplementation(() => {});
  setClientHooks({ ensureEngineModel: async () => {}, contextWindow: async () => ({ tokens: 131072 }) as never });
  setProviderDirectory(directory());
  resetToolRegistryForTests();
  usePermissionStore.getState().resetToDefaults();
  useChatStore.setState({ conversations: [], activeConversationId: null });
  useCreateOrderStore.setState({ orders: {} });
  resetCreateStoreForTests();
  resetCloudCatalogForTests();
  useCloudCatalogStore.getState().setCatalog({ models: [...DEFAULT_CLOUD_MODELS] });
  useSettingsStore.getState().updateSettings({ appMode: "cloud", createEnabled: true });
  useCloudAccountStore.setState({ status: "signed-in", user: { id: "u1", email: "ada@example.test" }, accessGranted: true } as never);
  setAgentRetryDelayForTests(async () => {});
  cloud = fakeCloud();
  setOrderRunnerDepsForTests(() => cloud.deps);
  resetCreateInstallForTests();
  installCreateInChat();
});

afterEach(() => {
  setProviderDirectory(null);
  resetClientHooks();
  resetSendLadderMemory();
  resetBridgeForTests();
  resetApprovals();
  resetSendHandOffsForTests();
  setOrderRunnerDepsForTests(null);
  stopCatchUpForTests();
  useSettingsStore.getState().resetSettings();
  vi.restoreAllMocks();
});

type Body = { messages: { role: string; content: unknown }[]; tools?: { function: { name: string } }[] };
async function bodies(caseName: string): Promise<Body[]> {
  return (await server.requests(caseName)).filter((request) => request.event === "request" && request.route === ROUTE).map((request) => request.body as Body);
}
const messagesOf = (id: string) => useChatStore.getState().conversations.find((entry) => entry.id === id)!.messages;
const onlyOrder = (id: string): Order => {
  const orders = useCreateOrderStore.getState().ordersFor(id);
  expect(orders).toHaveLength(1);
  return orders[0];
};

describe("a Create turn from the send path", () => {
  it("offers only the Create tools with the note, places an order, and “ok.” runs it and reports it as a hidden turn", async () => {
    const id = useCloudModel("order");
    await sendMessage({ text: "Make me a picture of a red fox in the snow" });

    const sent = await bodies("order");
    expect(sent).toHaveLength(3);
    expect(sent[0].tools?.map((tool) => tool.function.name).sort()).toEqual(["create_options", "create_order"]);
    expect(String(sent[0].messages[0].content)).toContain(CREATE_ON_NOTE);
    const placed = onlyOrder(id);
    expect(placed.state).toBe("awaiting");
    expect(cloud.submitted).toEqual([]);

    // The short reply goes to the order, not to the model.
    await sendMessage({ text: "ok." });
    await vi.waitFor(async () => expect(await bodies("order")).toHaveLength(4), { timeout: 10_000 });
    const done = onlyOrder(id);
    expect(done.state).toBe("done");
    expect(cloud.submitted).toHaveLength(1);
    expect(cloud.submitted[0]).toMatchObject({ client_request_id: expect.any(String), max_credits: done.items[0].runs[0].approvedCredits });

    const report = messagesOf(id).find((message) => message.hidden && message.role === "user" && message.content.startsWith("[Create report]"));
    expect(report?.content).toContain(`Order ${done.id.slice(0, 8)} is finished.`);
    const last = (await bodies("order"))[3];
    expect(JSON.stringify(last.messages)).toContain("[Create report]");
    expect(messagesOf(id).filter((message) => message.role === "user" && !message.hidden).map((message) => message.content)).toEqual([
      "Make me a picture of a red fox in the snow",
      "ok.",
    ]);

    // Regenerating the answer to the report sends the report again, hidden.
    const reportAnswer = messagesOf(id).filter((message) => message.role === "assistant").at(-1)!;
    expect(await regenerateMessage(id, reportAnswer.id)).toBe(true);
    const again = (await bodies("order"))[4];
    expect(JSON.stringify(again.messages)).toContain("[Create report]");
    expect(messagesOf(id).filter((message) => message.content.startsWith("[Create report]")).map((message) => message.hidden)).toEqual([true]);
    expect(messagesOf(id).filter((message) => message.role === "assistant").at(-1)?.content).toBe("Again: the fox is above.");

    // The result is in the Create gallery once, however often the orders change.
    useCreateOrderStore.getState().put({ ...done });
    expect(useCreateStore.getState().gallery.filter((item) => item.jobId === done.items[0].runs[0].jobId)).toHaveLength(1);
  });

  it("“stop” declines a waiting order and tells the model; regenerate waits while an order runs", async () => {
    const id = useCloudModel("decline");
    await sendMessage({ text: "Draw a house for me please" });
    expect(onlyOrder(id).state).toBe("awaiting");

    await sendMessage({ text: "Stop!" });
    await vi.waitFor(async () => expect(await bodies("decline")).toHaveLength(3), { timeout: 10_000 });
    const order = onlyOrder(id);
    expect(order.state).toBe("declined");
    expect(JSON.stringify((await bodies("decline"))[2].messages)).toContain(
      `[Create report] The customer declined order ${order.id.slice(0, 8)}. Nothing was created and no Velta-Cores were used.`,
    );

    // A running order holds regenerate back.
    const store = useCreateOrderStore.getState();
    store.put({ ...order, state: "awaiting" });
    let release!: () => void;
    cloud.deps.pollJob = () => new Promise((resolve) => (release = () => resolve({ id: "job-1", status: "succeeded", result_url: "https://files.example/a.png" } as CloudJob)));
    store.approve(order.id);
    const running = store.run(order.id, cloud.deps);
    const answerId = messagesOf(id).filter((message) => message.role === "assistant").at(-1)!.id;
    await vi.waitFor(() => expect(useCreateOrderStore.getState().isRunning(order.id)).toBe(true));
    expect(await regenerateMessage(id, answerId)).toBe(false);
    await vi.waitFor(() => expect(release).toBeTypeOf("function"));
    release();
    await running;
  });
});

describe("clips attached for Create", () => {
  it("go with the message, are named for create_options, and are gone as handles once only their record is left", async () => {
    const id = useCloudModel("clip");
    const file = new Blob(["clip"], { type: "video/mp4" });
    await sendMessage({ text: "Put music under this clip", media: [{ kind: "video", name: "walk.mp4", mimeType: "video/mp4", file }] });
    const sentUser = (await bodies("clip"))[0].messages.filter((message) => message.role === "user").at(-1);
    expect(sentUser?.content).toBe("Put music under this clip\n\n[Attached for Create: walk.mp4. create_options lists the handle of each attachment.]");
    const stored = messagesOf(id).find((message) => message.role === "user")!;
    expect(stored.displayContent).toBe("Put music under this clip");
    expect(conversationHandles(id).attachments.map((item) => [item.name, item.file === file])).toEqual([["walk.mp4", true]]);

    // A reload keeps the record but not the bytes.
    useChatStore.setState({ conversations: JSON.parse(JSON.stringify(useChatStore.getState().conversations)) });
    expect(conversationHandles(id).attachments.map((item) => [item.name, item.file])).toEqual([["walk.mp4", null]]);
  });
});

describe("Create off or out of reach", () => {
  it("withdraws the tools and gives the plain turn the note that tells how to switch Create on", async () => {
    useSettingsStore.getState().updateSettings({ createEnabled: false });
    useCloudModel("plain");
    await sendMessage({ text: "Can you make a picture of a cat?" });
    const [body] = await bodies("plain");
    expect(body.tools).toBeUndefined();
    expect(String(body.messages[0].content)).toContain(CREATE_OFF_QUALIFIED_NOTE);
    expect(getToolRegistry().getToolByName("create_order")).toBeUndefined();
  });

  it("gives no Create note outside cloud mode", async () => {
    useSettingsStore.getState().updateSettings({ appMode: "local" });
    const { createNoteFor } = await import("./create_state");
    expect(createNoteFor(null, "re-durer::plain", "make a picture of a cat")).toBeNull();
  });
});

describe("catch-up after a reload", () => {
  it("settles a run the reload interrupted once its job has ended", async () => {
    const id = useCloudModel("plain");
    const run = { engine: "create", title: "Image", model: "flux-dev", kind: "image", prompt: "fox", options: {}, inputs: {}, status: "running", jobId: "job-r" };
    const order = {
      id: "0f8e7d6c-1111-4222-8333-444455556666", conversationId: id, createdAt: 1, approvedAt: 2, state: "running", spentBefore: 0,
      items: [{ n: 1, type: "intent", title: "Image", detail: "", kind: "image", runs: [{ ...run, price: { credits: 10, estimated: false, source: "table" }, approvedCredits: 10 }] }],
    } as unknown as Order;
    useCreateOrderStore.setState({ orders: { [id]: [markInterrupted(order)] } });
    expect(useCreateOrderStore.getState().get(order.id)?.note).toContain("Interrupted by a reload.");

    let status = "running";
    const read = async () => ({ id: "job-r", status, result_url: status === "succeeded" ? "https://files.example/r.png" : null, cost_units: 10 }) as CloudJob;
    expect(await catchUpOrders(read)).toBe(true);
    expect(useCreateOrderStore.getState().get(order.id)?.state).toBe("stopped");
    status = "succeeded";
    expect(await catchUpOrders(read)).toBe(false);
    expect(useCreateOrderStore.getState().get(order.id)?.state).toBe("done");
    expect(useCreateStore.getState().gallery.map((item) => item.jobId)).toEqual(["job-r"]);
  });
});
