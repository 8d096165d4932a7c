import { act } from "react";
import { createRoot, type Root } from "react-dom/client";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { InboxItem, Job, Veltite } from "./model";

// The cloud in memory: what the view loads and what it saves.
const cloud = vi.hoisted(() => ({
  bots: [] as Veltite[],
  jobs: [] as Job[],
  inbox: [] as InboxItem[],
  failLoad: false,
}));
vi.mock("./api", () => ({
  loadVeltitesData: vi.fn(async () => {
    if (cloud.failLoad) throw new Error("offline");
    return { bots: [...cloud.bots], jobs: [...cloud.jobs], inbox: [...cloud.inbox] };
  }),
  saveVeltite: vi.fn(async (bot: Veltite) => {
    cloud.bots = [...cloud.bots.filter((item) => item.id !== bot.id), bot];
  }),
  deleteVeltite: vi.fn(async () => undefined),
  saveJob: vi.fn(async (job: Job) => {
    cloud.jobs = [...cloud.jobs, job];
    return job;
  }),
  deleteJob: vi.fn(async () => undefined),
  runJobNow: vi.fn(async () => undefined),
  deleteInboxItem: vi.fn(async () => undefined),
  markInboxRead: vi.fn(async () => {
    cloud.inbox = cloud.inbox.map((item) => ({ ...item, read: true }));
  }),
}));

import { useChatStore } from "../chat/store";
import { useModelStore } from "../models";
import { useUiStore } from "../stores/ui_store";
import * as api from "./api";
import { newVeltite } from "./model";
import { VeltitesView } from "./VeltitesView";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

let host: HTMLDivElement;
let root: Root;

async function show(): Promise<void> {
  await act(async () => root.render(<VeltitesView />));
  await act(async () => {});
}

const byText = (text: string, selector = "button") =>
  [...document.querySelectorAll<HTMLElement>(selector)].find((element) => element.textContent?.trim() === text);

async function click(element: Element | undefined | null): Promise<void> {
  if (!element) throw new Error("nothing to click");
  await act(async () => (element as HTMLElement).click());
  await act(async () => {});
}

async function type(element: Element | null, value: string): Promise<void> {
  const input = element as HTMLInputElement | HTMLTextAreaElement;
  const setter = Object.getOwnPropertyDescriptor(Object.getPrototypeOf(input), "value")!.set!;
  await act(async () => {
    setter.call(input, value);
    input.dispatchEvent(new Event("input", { bubbles: true }));
  });
}

beforeEach(() => {
  cloud.bots = [];
  cloud.jobs = [];
  cloud.inbox = [];
  cloud.failLoad = false;
  vi.clearAllMocks();
  useChatStore.setState({ conversations: [], activeConversationId: null });
  useModelStore.setState({ activeModel: null });
  useUiStore.setState({ currentView: "veltites" });
  host = document.createElement("div");
  document.body.appendChild(host);
  root = createRoot(host);
});

afterEach(() => {
  act(() => root.unmount());
  host.remove();
});

describe("VeltitesView", () => {
  it("shows the empty states, then hires a Veltite once it has a name", async () => {
    await show();
    expect(document.body.textContent).toContain("No Veltites yet. Hire your first one.");
    expect(document.body.textContent).toContain("Pick a Veltite, or hire a new one");
    await click(byText("New Veltite"));
    expect(document.body.textContent).toContain("New Veltite");
    const save = byText("Save") as HTMLButtonElement;
    expect(save.disabled).toBe(true);
    await type(document.querySelector('input[placeholder="Name"]'), "   ");
    expect(save.disabled).toBe(true);
    await type(document.querySelector('input[placeholder="Name"]'), "Penny");
    await type(document.querySelector('input[placeholder="For example: I have a nursing exam on Friday"]'), "  exam   Friday ");
    await click(byText("Add"));
    expect(document.querySelector('[aria-label=\'Forget "exam Friday"\']')).not.toBeNull();
    await click(byText("Save"));
    expect(api.saveVeltite).toHaveBeenCalledWith(expect.objectContaining({ name: "Penny", notes: ["exam Friday"] }));
    expect(document.querySelector("h2")?.textContent).toBe("Penny");
    expect(document.body.textContent).toContain("No jobs yet for Penny.");
  });

  it("reports a failed load in one line", async () => {
    cloud.failLoad = true;
    await show();
    expect(document.querySelector("[data-kh-veltites-message]")?.textContent).toBe("Could not reach Velto Cloud. Sign in and try again.");
  });

  it("asks for a model before a chat, then opens one that carries the Veltite", async () => {
    cloud.bots = [{ ...newVeltite(), id: "c1", name: "Penny", mcpServerIds: ["fs"] }];
    await show();
    await click(byText("Chat"));
    expect(document.querySelector("[data-kh-veltites-message]")?.textContent).toBe(
      "Pick a model in Chat first, then come back to talk to this Veltite.",
    );
    useModelStore.setState({ activeModel: "ollama::qwen3:8b" });
    await click(byText("Chat"));
    const conversation = useChatStore.getState().getActiveConversation();
    expect(conversation?.systemPrompt).toContain('You are "Penny", a Veltite');
    expect(conversation).toMatchObject({ mode: "kh", veltiteId: "c1", mcpServerIds: ["fs"] });
    expect(useUiStore.getState().currentView).toBe("chat");
  });

  it("saves a job only with a task of 3 characters or more", async () => {
    cloud.bots = [{ ...newVeltite(), id: "c1", name: "Penny" }];
    await show();
    await click(byText("+ New job"));
    const task = document.querySelector("[data-kh-job-dialog] textarea");
    await type(task, "hi");
    expect((byText("Save") as HTMLButtonElement).disabled).toBe(true);
    await type(task, "Top news");
    const kind = document.querySelector<HTMLSelectElement>('select[aria-label="Schedule"]')!;
    await act(async () => {
      kind.value = "hourly";
      kind.dispatchEvent(new Event("change", { bubbles: true }));
    });
    await click(byText("Save"));
    expect(api.saveJob).toHaveBeenCalledWith(expect.objectContaining({ bot: "c1", task: "Top news", sched: { kind: "hourly", every: 3 } }));
    expect(document.querySelector("[data-kh-job]")?.textContent).toContain("Every 3h · checks the web");
  });

  it("marks the inbox read", async () => {
    cloud.bots = [{ ...newVeltite(), id: "c1", name: "Penny" }];
    cloud.inbox = [{ id: "i1", bot: "c1", at: Date.now(), text: "Your digest", read: false }];
    await show();
    await click(byText("Inbox (1)"));
    expect(document.querySelector("[data-unread]")).not.toBeNull();
    await click(byText("Mark all read"));
    expect(api.markInboxRead).toHaveBeenCalled();
    expect(document.querySelector("[data-unread]")).toBeNull();
    expect(byText("Mark all read")).toBeUndefined();
  });
});
