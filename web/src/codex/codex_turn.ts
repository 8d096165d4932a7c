// One turn of the coding agent: the mode and working folder, the
// interface's own refusals, the prompt with project rules, architect plan
// and repository map, then the agent loop with the coding agent's
// differences, and the end of the turn (auto-apply, thread events, plan
// approval).
import type { FileAttachment } from "../attachments/chat_files";
import { logger } from "../bridge/logger";
import { errorMessage, type ChatMessage } from "../chat/clients";
import { estimateMessagesTokens, getContextWindow, contextBackendOf } from "../chat/context";
import { dropOldTurns } from "../chat/guard";
import { laneOfModel } from "../chat/lane";
import { newChatPersona } from "../chat/send/plain_turn";
import { useChatStore, type Message } from "../chat/store";
import type { MessageImage } from "../chat/store/types";
import { getMemoryContextAsync } from "../memory";
import { useModelStore } from "../models/model_store";
import { modelSupportsTools } from "../providers";
import { answerGoalCommand, parseSlashCommand, standingGoalSection, startLoop, type SlashLoopOption } from "../slash";
import { useSettingsStore } from "../stores/settings_store";
import { useAgentModeStore } from "../agent/agent_mode_store";
import { CLOUD_PROVIDER_ID, turnPolicy } from "../agent/code_agent_policy";
import { agentTransportFor, runAgentTurn, type AgentTransport, type AgentTurnResult } from "../agent/loop";
import { READ_ONLY_TOOLS } from "../agent/loop/run_agent";
import { usePermissionStore } from "../agent/permission_store";
import { useCodexConfirmStore } from "../agent/stores/codex_confirm_store";
import { useCodexStore } from "../agent/stores/codex_store";
import { useStagedChangesStore } from "../agent/stores/staged_changes_store";
import { choose_tools, defaultEmbed, SMALL_MODEL_CHOICE, wants_media } from "../agent/tool_choice";
import { getToolRegistry } from "../agent/tool_layer";
import type { CodeAgentMode, ToolArgs, WorkspaceBinding } from "../agent/types";
import { architectPass } from "./architect";
import { codexSystemPrompt } from "./codex_prompts";
import {
  CODING_AGENT_ERROR,
  CONTINUE_AFTER_RETRY,
  CREDITS_TAIL,
  OLLAMA_UNREACHABLE_HINT,
  OUT_OF_CORES_EVENT,
  PLAN_MODE_REFUSAL,
  REVIEW_MODE_REFUSAL,
  TASK_COMPLETED,
  readOnlyRemovedText,
  serverWaitEvent,
  type ReadOnlyReason,
} from "./codex_texts";
import { applyStagedChanges, codexRegistry } from "./codex_tools";
import { readProjectRules } from "./project_rules";
import { fetchRepoMap } from "./repo_map";

export interface CodexSendOptions {
  displayContent?: string;
  files?: FileAttachment[];
  images?: MessageImage[];
  hiddenUser?: boolean;
  loop?: SlashLoopOption;
}

export interface CodexTurnOutcome {
  conversationId: string;
  answer: string;
  errorCode?: string;
}

/** Commands and steps the loop of the turn reports, for the diagnostics view. */
export function traceCodex(conversationId: string, name: string, detail: Record<string, unknown> = {}): void {
  logger.event(`codex.trace.${name}`, { conversationId, ...detail });
}

const CODEX_READ_ONLY_TOOLS: ReadonlySet<string> = new Set([...READ_ONLY_TOOLS, "shell_execute"]);
const OVERFLOW = /context (length|window)|maximum context|too many tokens|exceeds? the (available )?context|prompt is too long|n_ctx/i;
const MIN_OVERFLOW_BUDGET = 2048;

// Send budgets learnt from a context overflow, per model and window.
const learntBudgets = new Map<string, number>();

export function resetCodexTurnMemoryForTests(): void {
  learntBudgets.clear();
}

function newId(prefix: string): string {
  return `${prefix}-${Date.now().toString(36)}-${Math.random().toString(36).slice(2, 8)}`;
}

/** The working folder of a turn: the thread's unless ".", else the chat workspace's, else the store's, else ".". */
export function resolveWorkingFolder(conversationId: string): { folder: string; binding: WorkspaceBinding | null } {
  const codex = useCodexStore.getState();
  const chatWorkspace = useAgentModeStore.getState().workspaces[conversationId] ?? null;
  const threadFolder = codex.threads[conversationId]?.workingDirectory;
  const folder =
    (threadFolder && threadFolder !== "." ? threadFolder : null) ??
    (chatWorkspace?.kind === "folder" && chatWorkspace.path ? chatWorkspace.path : null) ??
    codex.workingDirectory ??
    ".";
  if (folder === ".") return { folder, binding: null };
  const extraPaths = chatWorkspace?.kind === "folder" ? chatWorkspace.extraPaths : undefined;
  return { folder, binding: { kind: "folder", path: folder, ...(extraPaths?.length ? { extraPaths } : {}) } };
}

/** A "native" model behind an OpenAI-style server that reports no tool support takes tools in the prompt. */
export async function codexTransport(model: string): Promise<AgentTransport> {
  const transport = agentTransportFor(model);
  if (transport.format !== "native") return transport;
  const backend = contextBackendOf(model);
  if (!backend.target || backend.kind === "cloud") return transport;
  try {
    if ((await modelSupportsTools(backend.target, backend.modelId)) === false) return { ...transport, format: "hermes_xml" };
  } catch {
    // The server did not say; native stays.
  }
  return transport;
}

function addExchange(conversationId: string, typed: string, answer: string): void {
  const chat = useChatStore.getState();
  const now = Date.now();
  chat.addMessage(conversationId, { id: newId("msg"), role: "user", content: typed, timestamp: now });
  chat.addMessage(conversationId, { id: newId("msg"), role: "assistant", content: answer, timestamp: now });
}

function addThreadEvent(conversationId: string, type: string, content: string): void {
  useCodexStore.getState().addEvent(conversationId, { id: newId("ev"), type, content, timestamp: Date.now() });
}

function httpStatusOf(error: unknown): number | undefined {
  const status = (error as { status?: unknown } | null)?.status;
  return typeof status === "number" ? status : undefined;
}

function isConnectionError(error: unknown): boolean {
  return /failed to fetch|connection (refused|reset)|ECONNREFUSED|error sending request|network error|tcp connect|not answering|unreachable/i.test(errorMessage(error));
}

/** The conversation the turn runs in: the active one, or a new coding conversation. */
function conversationFor(conversationId: string | null, model: string): string {
  const chat = useChatStore.getState();
  if (conversationId && chat.conversations.some((entry) => entry.id === conversationId)) return conversationId;
  const id = chat.createConversation(model, newChatPersona().prompt, "codex");
  chat.setActiveConversation(id);
  useCodexStore.getState().startConversationMode(id);
  return id;
}

/**
 * Sends one message to the coding agent; answers null when nothing ran (no
 * model, or a run of the conversation is already in flight).
 */
export async function runCodexTurn(conversationIdOrNull: string | null, text: string, options: CodexSendOptions = {}): Promise<CodexTurnOutcome | null> {
  const model = useModelStore.getState().activeModel;
  if (!model) return null;
  const conversationId = conversationFor(conversationIdOrNull, model);
  const typed = text.trim();
  const parsed = parseSlashCommand(typed, true);
  if (parsed?.command.name === "goal") {
    addExchange(conversationId, typed, answerGoalCommand(conversationId, parsed.args));
    return { conversationId, answer: "" };
  }
  // A loop's passes come back here through the slash runner, one at a time.
  if (parsed?.command.name === "loop") {
    await startLoop(conversationId, parsed.args, typed, { files: options.files });
    return { conversationId, answer: "" };
  }
  const codex = useCodexStore.getState();
  if (!codex.beginSend(conversationId)) {
    logger.warn("codex.duplicate_send_blocked", { conversationId });
    return null;
  }
  try {
    return await prepareAndRun(conversationId, model, text, options);
  } finally {
    useCodexStore.getState().endSend(conversationId);
  }
}

async function prepareAndRun(conversationId: string, model: string, text: string, options: CodexSendOptions): Promise<CodexTurnOutcome | null> {
  const settings = useSettingsStore.getState().settings;
  const typed = text.trim();
  const parsed = parseSlashCommand(typed, true);
  const displayContent = parsed ? typed : options.displayContent;
  const instruction = parsed ? parsed.expanded : text;

  const codex = useCodexStore.getState();
  codex.applyParkedMode(conversationId);
  const mode: CodeAgentMode = useCodexStore.getState().codexModeFor(conversationId, settings.codexDefaultMode as CodeAgentMode);
  codex.setPlanApproval(conversationId, null);
  const { folder, binding } = resolveWorkingFolder(conversationId);

  const writingCommand = parsed && !parsed.command.readOnly && !parsed.command.local;
  if (writingCommand && settings.codexReviewMode === true) {
    addExchange(conversationId, typed, REVIEW_MODE_REFUSAL(parsed.command.name));
    return { conversationId, answer: "" };
  }
  if (writingCommand && mode === "plan") {
    addExchange(conversationId, typed, PLAN_MODE_REFUSAL(parsed.command.name));
    return { conversationId, answer: "" };
  }

  const transport = await codexTransport(model);
  const policy = turnPolicy(mode, settings, transport.providerId, parsed?.command.readOnly === true);
  const reason: ReadOnlyReason =
    settings.codexReviewMode === true ? { kind: "review" } : parsed?.command.readOnly ? { kind: "command", command: parsed.command.name } : { kind: "plan" };

  codex.initThread(conversationId, folder);
  codex.setThreadStatus(conversationId, "running");
  addThreadEvent(conversationId, "instruction", displayContent ?? text);

  const conversation = useChatStore.getState().conversations.find((entry) => entry.id === conversationId);
  const chatId = useAgentModeStore.getState().workspaceSlugs[conversationId] ?? conversationId;
  const workspace = { chatId, ...(binding?.path ? { workingDirectory: binding.path } : {}) };
  const recent: ChatMessage[] = (conversation?.messages ?? [])
    .filter((message: Message) => !message.hidden && (message.role === "user" || message.role === "assistant") && message.content.trim())
    .slice(-4)
    .map((message: Message) => ({ role: message.role, content: message.content }));

  const window = await getContextWindow(model).catch(() => 8192);
  const budgetKey = `${model}|${window}`;
  const memory = await getMemoryContextAsync(instruction, settings.smallModelMode ? Math.min(window, 4096) : window, { scope: conversation?.memoryScope, excludeToolResults: true })
    .then((found) => (found.text ? `Remembered context:\n${found.text}` : ""))
    .catch(() => "");
  const rules = await readProjectRules(workspace);
  const reflections: string[] = [];
  let architectPlan: string | undefined;
  if (settings.codexArchitectMode === true) {
    const outcome = await architectPass({
      model: settings.codexArchitectModel || model,
      allowCloud: settings.codexArchitectAllowCloud === true,
      folder: binding?.path ?? null,
      recent,
      instruction,
    });
    architectPlan = outcome.plan;
    if (outcome.reflection) reflections.push(outcome.reflection);
  }
  let repoMap: string | undefined;
  if (settings.codexRepoMapEnabled === true && binding?.path) {
    const limit = Number.isFinite(settings.codexRepoMapLimit) && settings.codexRepoMapLimit > 0 ? Math.floor(settings.codexRepoMapLimit) : 20;
    const map = await fetchRepoMap(binding.path, instruction.slice(0, 200), limit);
    if (map) {
      repoMap = map.section;
      reflections.push(map.reflection);
    }
  }

  const promptKind = settings.codexReviewMode === true ? "review" : policy.planPrompt ? "plan" : settings.smallModelMode ? "lean" : "full";
  const cloudRule = transport.providerId === CLOUD_PROVIDER_ID && settings.codexCloudConfirmOptIn === true;
  const stagedBefore = new Set(useStagedChangesStore.getState().list(conversationId).map((change) => `${change.id}`));
  const turnStart = Date.now();
  const registry = codexRegistry(getToolRegistry(), { conversationId, folder: binding?.path ?? null, stageWrites: policy.stageWrites });

  const result: AgentTurnResult | null = await runAgentTurn(conversationId, instruction, {
    displayContent,
    files: options.files,
    images: options.images,
    hiddenUser: options.hiddenUser,
    loop: options.loop,
    readOnly: policy.readOnly,
    model,
    variant: {
      transport,
      temperature: 0.1,
      capDefaults: { toolCalls: 400, iterations: 200 },
      runContext: { mode, workspace: binding },
      registry,
      readOnlyTools: CODEX_READ_ONLY_TOOLS,
      readOnlyRemovedText: readOnlyRemovedText(reason),
      confirm: (toolName: string, args: ToolArgs) =>
        useCodexConfirmStore.getState().ask({
          conversationId,
          tool: toolName,
          command: typeof args.command === "string" && args.command.trim() ? args.command : null,
          // Marked only when the cloud rule alone asked for the card.
          cloud: cloudRule && mode !== "ask" && !(mode === "plan" && settings.codexConfirmShell === true),
        }),
      chooseTools: settings.smallModelMode
        ? (tools) => choose_tools(instruction, tools, usePermissionStore.getState().getEffectivePermissions(conversationId), { ...SMALL_MODEL_CHOICE, embed: defaultEmbed })
        : undefined,
      systemPrompt: ({ tools, hermesToolPrompt }) =>
        codexSystemPrompt({
          kind: promptKind,
          writable: !policy.readOnly,
          tools,
          hermesToolPrompt,
          persona: conversation?.systemPrompt,
          mayGenerateMedia: wants_media(instruction),
          folder: binding?.path ?? null,
          goal: standingGoalSection(conversationId),
          memory,
          rules,
          architectPlan,
          repoMap,
        }),
      budgetCap: () => learntBudgets.get(budgetKey),
      onRetry: ({ askedMs, error, messages }) => {
        if (askedMs !== undefined && askedMs >= 3000) addThreadEvent(conversationId, "status", serverWaitEvent(Math.round(askedMs / 1000)));
        if (OVERFLOW.test(errorMessage(error))) {
          const cap = Math.max(MIN_OVERFLOW_BUDGET, Math.floor(estimateMessagesTokens(messages) * 0.7));
          learntBudgets.set(budgetKey, Math.min(cap, learntBudgets.get(budgetKey) ?? Infinity));
          messages.splice(0, messages.length, ...dropOldTurns(messages, cap, estimateMessagesTokens).messages);
          traceCodex(conversationId, "context-overflow-retry", { budget: cap });
        }
        const last = messages.at(-1);
        if (last && !(last.role === "user" && last.content === instruction)) messages.push({ role: "user", content: CONTINUE_AFTER_RETRY });
      },
      trace: (name, detail) => traceCodex(conversationId, name, detail),
      reflections,
    },
  });

  if (!result) {
    useCodexStore.getState().setThreadStatus(conversationId, "idle");
    return null;
  }
  await finishTurn({ conversationId, result, mode, stageWrites: policy.stageWrites, stagedBefore, turnStart, workspace, transport });
  return { conversationId, answer: result.answer, errorCode: result.errorCode };
}

interface FinishInput {
  conversationId: string;
  result: AgentTurnResult;
  mode: CodeAgentMode;
  stageWrites: boolean;
  stagedBefore: ReadonlySet<string>;
  turnStart: number;
  workspace: { chatId?: string; workingDirectory?: string };
  transport: AgentTransport;
}

async function finishTurn(input: FinishInput): Promise<void> {
  const { conversationId, result, transport } = input;
  const codex = useCodexStore.getState();
  const settings = useSettingsStore.getState().settings;
  const failure = result.failure;
  if (input.stageWrites && settings.codexAutoApply === true && !result.stopped) {
    const fresh = useStagedChangesStore
      .getState()
      .list(conversationId)
      .filter((change) => !input.stagedBefore.has(change.id) && change.stagedAt >= input.turnStart);
    if (fresh.length) {
      const failed = await applyStagedChanges(conversationId, fresh, input.workspace);
      for (const change of fresh) if (!failed.includes(change.path)) addThreadEvent(conversationId, "file_change", change.path);
      if (failed.length) addThreadEvent(conversationId, "error", `Could not apply ${failed.join(", ")}.`);
    }
  }
  const appendToAnswer = (extra: string) => {
    const text = result.answer ? `${result.answer}\n\n${extra}` : extra;
    result.answer = text;
    useChatStore.getState().updateMessageContent(conversationId, result.assistantId, text);
  };
  if (result.stopped) {
    codex.setThreadStatus(conversationId, "stopped");
  } else if (failure) {
    if (result.errorCode === "credits_exhausted") {
      appendToAnswer(CREDITS_TAIL);
      addThreadEvent(conversationId, "error", OUT_OF_CORES_EVENT);
    } else {
      if (transport.providerId === "ollama" && laneOfModel(transport.modelKey) === "local" && isConnectionError(failure)) appendToAnswer(OLLAMA_UNREACHABLE_HINT);
      const status = httpStatusOf(failure);
      const message = errorMessage(failure).trim() || CODING_AGENT_ERROR;
      addThreadEvent(conversationId, "error", status ? `HTTP ${status}: ${message}` : message);
    }
    codex.setThreadStatus(conversationId, "failed");
  } else {
    addThreadEvent(conversationId, "done", TASK_COMPLETED);
    codex.setThreadStatus(conversationId, "completed");
    if (input.mode === "plan" && result.answer.trim()) {
      codex.setPlanApproval(conversationId, { planText: result.answer, messageId: result.assistantId, createdAt: Date.now() });
    }
  }
}
