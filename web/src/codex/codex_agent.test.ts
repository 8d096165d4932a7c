// The coding agent against the OpenAI-compatible stand-in (real HTTP, real
// chat clients and stores), with the backend's file commands answered from
// an in-memory folder and stub command executors.
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { resetClientHooks, resetSendLadderMemory, setClientHooks, setProviderDirectory } from "../chat/clients";
import { resetNoThinkingMarks } from "../chat/capabilities";
import { useChatStore } from "../chat/store";
import { useModelStore } from "../models";
import { useSettingsStore } from "../stores/settings_store";
import { useProviderStore } from "../providers";
import { sse, standinProviderDirectory, startChatStandin, type ChatStandin } from "../testing/chat_standins";
import { resetApprovals } from "../agent/approval_queue";
import { setAgentRetryDelayForTests } from "../agent/loop";
import { usePermissionStore } from "../agent/permission_store";
import { useCodexConfirmStore } from "../agent/stores/codex_confirm_store";
import { useCodexStore } from "../agent/stores/codex_store";
import { useStagedChangesStore } from "../agent/stores/staged_changes_store";
import { provideBuiltinExecutor, resetToolRegistryForTests } from "../agent/tool_layer";
import type { CodeAgentMode } from "../agent/types";
import { codexTransport, runCodexTurn } from "./codex_turn";
import { projectRulesSection } from "./project_rules";
import { approveCodexPlan, installCodexAgent, setLoopRetryDelayForTests } from "./use_codex_agent";
import { installAgentLoop } from "../agent/loop/use_agent";
import { resetSendHandOffsForTests } from "../chat/send/hand_offs";
import { setSlashAgentRunner, slashAgentRunner } from "../slash";
import { resetLoopsForTests } from "../slash/loop";
import { createServer } from "node:net";
import { OLLAMA_UNREACHABLE_HINT, PLAN_APPROVED_MESSAGE, PLAN_MODE_REFUSAL, REVIEW_MODE_REFUSAL, RULES_LIMIT, architectSkipText, rulesTruncatedLine } from "./codex_texts";

// The backend's workspace commands over an in-memory folder.
const disk = new Map<string, string>();
const backendCalls: { name: string; args: Record<string, unknown> }[] = [];
const backend: Record<string, (args: Record<string, unknown>) => unknown> = {
  fs_read: (args) => {
    const content = disk.get(String(args.path));
    if (content === undefined) throw new Error(`fs_read: no such file ${String(args.path)}`);
    return { content };
  },
  fs_write: (args) => (disk.set(String(args.path), String(args.content)), { status: "saved", path: args.path }),
  repo_map: () => ({ files: ["src/main.ts", "src/a.ts", "src/b.ts", "src/c.ts", "src/d.ts", "src/e.ts"].map((path) => ({ path, score: 1, snippet: "" })), count: 6 }),
};
vi.mock("../bridge/backend", async (importOriginal) => {
  const actual = await importOriginal<typeof import("../bridge/backend")>();
  return {
    ...actual,
    backendCall: vi.fn(async (name: string, args: Record<string, unknown> = {}) => {
      backendCalls.push({ name, args });
      const handler = backend[name];
      if (!handler) throw new Error(`${name} is not answered in this test`);
      return handler(args);
    }),
  };
});

const ROUTE = "/v1/chat/completions";
const FOLDER = "/work/proj";
const delta = (content: string) => sse({ choices: [{ index: 0, delta: { content } }] });
const call = (name: string, args: unknown, id = "c1") =>
  sse({ choices: [{ index: 0, delta: { tool_calls: [{ index: 0, id, type: "function", function: { name, arguments: JSON.stringify(args) } }] } }] });
const finish = (reason: string) => sse({ choices: [{ index: 0, delta: {}, finish_reason: reason }] });
const stream = (...pieces: string[]) => ({ pieces: [...pieces, "data: [DONE]\n\n"], type: "text/event-stream" });
const answer = (text: string) => stream(delta(text), finish("stop"));
const shellThenWrite = [
  stream(call("shell_execute", { command: "git status" }), finish("tool_calls")),
  stream(call("file_write", { path: `${FOLDER}/out.txt`, content: "new text" }, "c2"), finish("tool_calls")),
  answer("Done."),
];

const CASES: Record<string, unknown> = {
  ask: { [ROUTE]: { steps: shellThenWrite } },
  ask_apply: { [ROUTE]: { steps: shellThenWrite } },
  decline: { [ROUTE]: { steps: shellThenWrite } },
  bypass: { [ROUTE]: { steps: shellThenWrite } },
  plan: {
    [ROUTE]: {
      steps: [
        stream(call("file_write", { path: "x.txt", content: "no" }), finish("tool_calls")),
        answer("## Plan\n1. Change a.ts\n## Verification\nnpm test\n## Risks\nNone"),
        answer("Executed."),
      ],
    },
  },
  refusal: { [ROUTE]: { steps: [answer("should not be asked")] } },
  rules: { [ROUTE]: { steps: [answer("Read the rules.")] } },
  architect: { [ROUTE]: { steps: [answer("## Plan\n1. Edit src/a.ts\n## Files to read first\n- src/a.ts\n## Done when\n- tests pass"), answer("Followed the plan.")] } },
  cloud_architect: { [ROUTE]: { steps: [answer("Worked without a plan.")] } },
  repo: { [ROUTE]: { steps: [answer("Mapped.")] } },
  loop: { [ROUTE]: { steps: [answer("Fixed one. LOOP_CONTINUE"), answer("All green. LOOP_DONE"), answer("a third pass")] } },
  deferred: { [ROUTE]: { steps: [answer("Ran after waiting.")] } },
  edit: {
    [ROUTE]: {
      steps: [
        stream(call("file_edit", { path: "src/a.ts", old_string: "one", new_string: "two" }), finish("tool_calls")),
        stream(call("file_read", { path: `${FOLDER}/src/a.ts` }, "c2"), finish("tool_calls")),
        answer("Edited."),
      ],
    },
  },
  no_tools: { "/api/v0/models": { steps: [{ json: { data: [{ id: "qwen3", capabilities: [] }] } }] } },
};

let server: ChatStandin;
beforeAll(async () => {
  server = await startChatStandin("openai/server.py", CASES);
});
afterAll(async () => {
  await server?.stop();
});

const commands: { command: string; cwd: unknown }[] = [];

beforeEach(() => {
  vi.spyOn(console, "log").mockImplementation(() => {});
  vi.spyOn(console, "warn").mockImplementation(() => {});
  vi.spyOn(console, "info").mockImplementation(() => {});
  setClientHooks({ ensureEngineModel: async () => {} });
  setProviderDirectory(standinProviderDirectory(server));
  resetToolRegistryForTests();
  provideBuiltinExecutor("shell_execute", async (args) => (commands.push({ command: String(args.command), cwd: args.cwd }), "On branch main"));
  commands.length = 0;
  backendCalls.length = 0;
  disk.clear();
  usePermissionStore.getState().resetToDefaults();
  useChatStore.setState({ conversations: [], activeConversationId: null });
  useStagedChangesStore.setState({ byChat: {} });
  useCodexStore.setState({ threads: {}, sendsInFlight: {}, modeByConversation: {}, parkedModeByConversation: {}, prePlanModeByConversation: {}, planApprovalByConversation: {}, workingDirectory: FOLDER });
  useSettingsStore.getState().updateSettings({
    codexReviewMode: false,
    codexAutoApply: false,
    codexArchitectMode: false,
    codexArchitectModel: "",
    codexArchitectAllowCloud: false,
    codexRepoMapEnabled: false,
    smallModelMode: false,
  });
  setAgentRetryDelayForTests(async () => {});
});

afterEach(() => {
  useCodexConfirmStore.getState().cancel();
  setProviderDirectory(null);
  resetClientHooks();
  resetSendLadderMemory();
  resetApprovals();
  resetNoThinkingMarks();
  vi.restoreAllMocks();
});

function start(caseName: string, mode: CodeAgentMode = "ask"): string {
  const model = `openai:${caseName}::qwen3`;
  useModelStore.setState({ activeModel: model, models: [] });
  const id = useChatStore.getState().createConversation(model, "", "codex");
  useChatStore.getState().setActiveConversation(id);
  useCodexStore.getState().chooseCodexMode(id, mode);
  return id;
}

type Body = { messages: { role: string; content: string }[]; tools?: { function: { name: string } }[]; temperature?: number };
async function bodies(caseName: string): Promise<Body[]> {
  return (await server.requests(caseName)).filter((request) => request.event === "request" && request.route === ROUTE).map((request) => request.body as Body);
}
const messagesOf = (id: string) => useChatStore.getState().conversations.find((entry) => entry.id === id)!.messages;
const lastAssistant = (id: string) => messagesOf(id).filter((message) => message.role === "assistant").at(-1)!;
const reflections = (id: string) => (lastAssistant(id).agentBlocks ?? []).filter((block) => block.phase === "reflection").map((block) => block.content);

// Answers the confirmation card as it appears, and records what it showed.
function answerCards(ok: boolean): { shown: { tool: string; command: string | null }[]; stop: () => void } {
  const shown: { tool: string; command: string | null }[] = [];
  const stop = useCodexConfirmStore.subscribe((state) => {
    const pending = state.pending;
    if (!pending || shown.length && shown.at(-1) === (pending as unknown)) return;
    shown.push({ tool: pending.tool, command: pending.command });
    queueMicrotask(() => useCodexConfirmStore.getState().answer(pending.id, ok));
  });
  return { shown, stop };
}

describe("the turn policy per mode", () => {
  it.each([
    // mode, auto-apply, card shown, on disk after the turn, staged after the turn
    ["ask", "ask", false, true, false, true],
    ["ask_apply", "ask", true, true, true, false],
    ["bypass", "bypass", false, false, true, false],
  ] as const)("%s in %s mode, auto-apply %s", async (caseName, mode, autoApply, card, written, staged) => {
    useSettingsStore.getState().updateSettings({ codexAutoApply: autoApply });
    const id = start(caseName, mode);
    const cards = answerCards(true);
    const outcome = await runCodexTurn(id, "check the repo and write out.txt");
    cards.stop();
    expect(outcome?.answer).toBe("Done.");
    expect(cards.shown).toEqual(card ? [{ tool: "shell_execute", command: "git status" }] : []);
    // The command ran in the working folder; the absolute path became relative.
    expect(commands).toEqual([{ command: "git status", cwd: FOLDER }]);
    expect(disk.get("out.txt")).toBe(written ? "new text" : undefined);
    expect(useStagedChangesStore.getState().list(id).map((change) => change.path)).toEqual(staged ? ["out.txt"] : []);
    const [first] = await bodies(caseName);
    expect(first.temperature).toBe(0.1);
    const events = useCodexStore.getState().getThread(id)!.events;
    expect(events[0]).toMatchObject({ type: "instruction", content: "check the repo and write out.txt" });
    expect(events.at(-1)).toMatchObject({ type: "done", content: "Task completed." });
  });

  it("a declined command is not run and the model hears the decline", async () => {
    const id = start("decline", "ask");
    const cards = answerCards(false);
    await runCodexTurn(id, "check the repo");
    cards.stop();
    expect(commands).toEqual([]);
    const second = (await bodies("decline"))[1];
    expect(JSON.stringify(second.messages)).toContain("The user declined this tool call");
  });

  it("plan mode: read-only tools and the plan prompt; the answer becomes the plan bar; approving runs in the mode before plan", async () => {
    const id = start("plan", "bypass");
    useCodexStore.getState().chooseCodexMode(id, "plan");
    await runCodexTurn(id, "plan the change");
    const [first, second] = await bodies("plan");
    expect(first.tools?.map((tool) => tool.function.name)).not.toContain("file_write");
    expect(first.messages[0].content).toContain("## Verification");
    expect(JSON.stringify(second.messages)).toContain("it runs under Plan mode");
    expect(disk.size).toBe(0);
    const approval = useCodexStore.getState().planApprovalByConversation[id];
    expect(approval?.planText).toContain("## Plan");
    expect(approval?.messageId).toBe(lastAssistant(id).id);

    await approveCodexPlan(id);
    // bypass before plan: the conversation goes back to ask, never bypass.
    expect(useCodexStore.getState().codexModeFor(id)).toBe("ask");
    const third = (await bodies("plan"))[2];
    expect(third.messages.at(-1)?.content).toBe(PLAN_APPROVED_MESSAGE);
    expect(third.messages[0].content).not.toContain("## Verification");
    expect(useCodexStore.getState().planApprovalByConversation[id]).toBeUndefined();
  });
});

describe("the interface's own refusals", () => {
  it.each([
    ["review mode", "ask", true, "/fix the failing test", REVIEW_MODE_REFUSAL("fix")],
    ["plan mode", "plan", false, "/test", PLAN_MODE_REFUSAL("test")],
  ] as const)("%s answers a writing command itself and asks no model", async (_name, mode, review, typed, text) => {
    useSettingsStore.getState().updateSettings({ codexReviewMode: review });
    const id = start("refusal", mode);
    await runCodexTurn(id, typed);
    expect(messagesOf(id).map((message) => [message.role, message.content])).toEqual([
      ["user", typed],
      ["assistant", text],
    ]);
    expect(await bodies("refusal")).toEqual([]);
  });

  it("a read-only command still runs in review mode", async () => {
    useSettingsStore.getState().updateSettings({ codexReviewMode: true });
    const id = start("refusal", "ask");
    await runCodexTurn(id, "/explain src/a.ts");
    const [first] = await bodies("refusal");
    expect(first.messages[0].content).toContain("## Findings (priority order)");
    expect(first.tools?.map((tool) => tool.function.name)).not.toContain("file_write");
    expect(messagesOf(id)[0].displayContent).toBe("/explain src/a.ts");
  });
});

describe("what the prompt carries", () => {
  it("a 12,000-character .khrules is cut to 10240 with the truncation line", async () => {
    disk.set(".khrules", `  ${"r".repeat(12_000)}  `);
    const id = start("rules", "ask");
    await runCodexTurn(id, "hello");
    const system = (await bodies("rules"))[0].messages[0].content;
    expect(system).toContain(`─── Project rules from .khrules ────────────────────────────\n${"r".repeat(RULES_LIMIT)}\n${rulesTruncatedLine(RULES_LIMIT)}\n─── end .khrules `);
    expect(system).not.toContain("r".repeat(RULES_LIMIT + 1));
    expect(system).toContain(`Working directory: ${FOLDER}`);
    expect(backendCalls.find((entry) => entry.name === "fs_read")?.args).toMatchObject({ path: ".khrules", workingDirectory: FOLDER });
  });

  it.each([
    ["", ""],
    ["   \n ", ""],
    ["Use tabs.", "Use tabs."],
  ])("rules %j give a section only when they say something", (text, kept) => {
    const section = projectRulesSection(text);
    expect(section === "").toBe(kept === "");
    if (kept) expect(section).toContain(`\n${kept}\n─── end .khrules`);
  });

  it("the architect's plan goes into the prompt and shows as a reflection", async () => {
    // The stand-in's entries are not in the provider store, so they count as cloud here.
    useSettingsStore.getState().updateSettings({ codexArchitectMode: true, codexArchitectAllowCloud: true });
    const id = start("architect", "ask");
    await runCodexTurn(id, "fix the parser");
    const [architect, agent] = await bodies("architect");
    expect(architect.messages[0].content).toContain("## Files to read first");
    expect(architect.messages.at(-1)?.content).toBe("fix the parser");
    expect(agent.messages[0].content).toContain("1. Edit src/a.ts");
    expect(reflections(id)[0]).toMatch(/^🏛️ \*\*Architect plan\*\* `openai:architect::qwen3` \(\d+ ms\)\n\n## Plan/);
  });

  it("a cloud architect with the cloud setting off is skipped with its reflection", async () => {
    useSettingsStore.getState().updateSettings({ codexArchitectMode: true, codexArchitectModel: "re-durer::big-model" });
    const id = start("cloud_architect", "ask");
    await runCodexTurn(id, "fix the parser");
    const sent = await bodies("cloud_architect");
    expect(sent).toHaveLength(1);
    expect(sent[0].messages[0].content).not.toContain("Architect plan");
    expect(reflections(id)).toEqual([architectSkipText("re-durer::big-model")]);
    expect(reflections(id)[0]).toContain("Enable it in Settings → Coding Agent, or pick a local model.");
  });

  it("the repository map is asked for the working folder and shown as a reflection", async () => {
    useSettingsStore.getState().updateSettings({ codexRepoMapEnabled: true, codexRepoMapLimit: 20 });
    const id = start("repo", "ask");
    await runCodexTurn(id, "where is main?");
    expect(backendCalls.find((entry) => entry.name === "repo_map")?.args).toEqual({ args: { workingDirectory: FOLDER, query: "where is main?", limit: 20 } });
    expect(reflections(id)).toEqual(["🗺️ Repo map: top 6 files (of 6), src/main.ts, src/a.ts, src/b.ts, src/c.ts, src/d.ts…"]);
    expect((await bodies("repo"))[0].messages[0].content).toContain("- src/e.ts");
  });
});

describe("sending", () => {
  it("a second send while the first runs is dropped", async () => {
    const id = start("rules", "ask");
    const first = runCodexTurn(id, "one");
    expect(await runCodexTurn(id, "two")).toBeNull();
    await first;
    expect(messagesOf(id).filter((message) => message.role === "user").map((message) => message.content)).toEqual(["one"]);
  });

  it("a native model on a server that reports no tool support takes tools in the prompt", async () => {
    const entryId = useProviderStore.getState().addOpenAIEntry({ name: "Box", baseUrl: server.base("no_tools", "/v1"), isLocal: true });
    expect((await codexTransport(`openai:${entryId}::qwen3`)).format).toBe("hermes_xml");
  });
});

describe("staged edits", () => {
  it("an edit in ask mode builds on the disk text, stays staged, and a read shows the staged version", async () => {
    disk.set("src/a.ts", "const one = 1;\n");
    const id = start("edit", "ask");
    await runCodexTurn(id, "rename one");
    expect(disk.get("src/a.ts")).toBe("const one = 1;\n");
    expect(useStagedChangesStore.getState().findByPath(id, "./src/a.ts")?.newContent).toBe("const two = 1;\n");
    const third = (await bodies("edit"))[2];
    const read = third.messages.filter((message) => message.role === "tool").at(-1)!.content;
    expect(read).toContain("const two = 1;");
    expect(read).toContain("[staged: this is your own pending version of src/a.ts.");
  });
});

describe("/loop in a coding conversation", () => {
  beforeEach(() => {
    resetSendHandOffsForTests();
    setSlashAgentRunner(null);
    installAgentLoop();
    installCodexAgent();
  });
  afterEach(() => {
    resetLoopsForTests();
    setLoopRetryDelayForTests((ms) => new Promise((resolve) => setTimeout(resolve, ms)));
  });

  it("runs its passes through the coding agent until LOOP_DONE", async () => {
    const id = start("loop", "ask");
    await runCodexTurn(id, "/loop 1s fix the test");
    await vi.waitFor(async () => expect(await bodies("loop")).toHaveLength(2), { timeout: 5_000 });
    await new Promise((resolve) => setTimeout(resolve, 1_500));
    expect(await bodies("loop")).toHaveLength(2);
    const users = messagesOf(id).filter((message) => message.role === "user" && !message.hidden);
    expect(users.map((message) => message.displayContent ?? message.content)[0]).toBe("/loop 1s fix the test");
    expect(users[1].displayContent).toMatch(/^pass 2/);
  });

  it("a pass that finds a run in progress waits 5 s and tries again", async () => {
    const id = start("deferred", "ask");
    useCodexStore.setState({ sendsInFlight: { [id]: true } });
    const waits: number[] = [];
    setLoopRetryDelayForTests(async (ms) => {
      waits.push(ms);
      useCodexStore.getState().endSend(id);
    });
    const { useAgentLoopStore } = await import("../runs/run_store");
    useAgentLoopStore.getState().start({ conversationId: id, pass: 2, cap: 0, task: "t", intervalMs: 1000, nextAt: 0 });
    const outcome = await slashAgentRunner()!(id, "pass 2 text", { displayContent: "pass 2", loop: { pass: 2, intervalMs: 1000, task: "t", startedAt: Date.now() } });
    expect(waits).toEqual([5_000]);
    expect(outcome).toEqual({ answer: "Ran after waiting." });
    useAgentLoopStore.getState().clear(id);
  });
});

describe("errors at the end of a turn", () => {
  it("an unreachable Ollama gets the hint line and an error event", async () => {
    const port = await new Promise<number>((resolve) => {
      const probe = createServer().listen(0, "127.0.0.1", () => {
        const { port: free } = probe.address() as { port: number };
        probe.close(() => resolve(free));
      });
    });
    setProviderDirectory({
      parseModelKey: (key) => ({ providerId: "ollama", modelId: key, qualified: false }),
      record: (providerId) => (providerId === "ollama" ? { id: "ollama", name: "Ollama", enabled: true, baseUrl: `http://127.0.0.1:${port}`, isLocal: true } : null),
      enabledRecords: () => [],
    });
    useModelStore.setState({ activeModel: "llama3.1", models: [] });
    const id = useChatStore.getState().createConversation("llama3.1", "", "codex");
    const outcome = await runCodexTurn(id, "hello");
    expect(outcome?.answer.endsWith(OLLAMA_UNREACHABLE_HINT)).toBe(true);
    expect(lastAssistant(id).content.endsWith(OLLAMA_UNREACHABLE_HINT)).toBe(true);
    const events = useCodexStore.getState().getThread(id)!.events;
    expect(events.at(-1)?.type).toBe("error");
    expect(useCodexStore.getState().getThread(id)!.status).toBe("failed");
  });
});
