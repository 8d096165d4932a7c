// One agent turn: the model is called repeatedly, its tool calls run through
// the tool layer (with approvals), results go back in the form the model's
// transport expects, and the turn ends with an answer, a summary of what ran
// or an error text. One run per conversation.
import type { CreateMedia } from "../../chat/create/default_tool_env";
import { logger } from "../../bridge/logger";
import { getProviderForModel, isAbortError, errorMessage, type ChatMessage, type ChatOptions, type ChatToolCall } from "../../chat/clients";
import { createLoopGuard, ledgerEntries, renderRunLedger } from "../../chat/guard";
import { newMidRunState } from "../../chat/compaction";
import { laneOfModel, runInLane } from "../../chat/lane";
import { sendHandOffs } from "../../chat/send/hand_offs";
import { useChatStore, waitForChatFlush, type AgentBlock, type AgentToolCall, type Message } from "../../chat/store";
import { cleanEmbeddedToolCalls, findEmbeddedToolCalls, parseToolCalls, stripThinkingForHistory, stripToolBlocks, ToolCallStreamFilter, wrapToolCall, wrapToolResult } from "../../chat/texttools";
import { useModelStore } from "../../models/model_store";
import { clearModelSwitchMark } from "../../models/switch_stamp";
import { useAgentTaskStore } from "../../runs/agent_task_store";
import { clearConversationStopped, isConversationStopped, markConversationStopped, useAgentLoopStore, useRunStore } from "../../runs/run_store";
import { useSettingsStore } from "../../stores/settings_store";
import { drainApprovals, headApproval, subscribeApprovals } from "../approval_queue";
import { usePermissionStore } from "../permission_store";
import { BudgetTracker, capFromSetting } from "../sub_agents";
import { getToolRegistry } from "../tool_layer";
import { requestGenerationCancel } from "../media_tools";
import { showWorkspaceRefusal } from "../workspace_refusal";
import { runToolCalls, type ConfirmHook, type ToolCallRequest } from "../tool_turn";
import type { ToolRegistry } from "../tool_registry";
import { planGap, useTodoStore } from "../todo_store";
import type { RunContext, ToolCallResult, ToolDefinition } from "../types";
import { FrameWriter, type FrameScheduler } from "../../chat/send/frame_writer";
import { streamingSizeText, useAgentActivityStore } from "./activity_store";
import { isTerminalAccountError } from "./errors";
import { dropThinkingAfterRefusal, switchedModelRecently } from "./call_recovery";
import { CreateClaims, withClaimNote } from "./create_claims";
import { memoryExtractionOptions, turnEndAnswer } from "./end_of_turn";
import { mediaFallbackCall } from "./media_fallback";
import { newMediaTally, settleMediaResults, withMediaComment } from "./media_outcome";
import { messagesForStep } from "./trim_and_decay";
import { stepUsage } from "./usage";
import { addVisionFeedback, healAfterRefusal, newVisionRun } from "./vision_feedback";
import { mediaAllowance, mediaWishes } from "./media_wishes";
import { unbackedLinks, unbackedLinksSteer } from "./unbacked_links";
import {
  BLOCKED_REMOVED,
  LOOP_GUARD_HALT_ANSWER,
  LOOP_GUARD_HALT_REFLECTION,
  LOOP_GUARD_STEER_REFLECTION,
  READ_ONLY_REMOVED,
  REASONING_ONLY_NUDGE,
  MEDIA_STEER,
  REPEAT_STEER,
  STOPPED_TEXT,
  fedBackText,
} from "./texts";
import { agentTransportFor, type AgentTransport } from "./transport";
import { agentContextWindow, agentSampling, agentSendBudget, personaNoteTokens, schemaTokens } from "./agent_window";
import { appendBackgroundReport } from "./background_report";
import { matchNamedWorkflow, runNamedWorkflowTurn } from "./named_workflow";
import { agentThinking, fanoutMessage, prepareAgentPrompt, prepareEngine } from "./prepare_turn";
import { closeTurnContext, openTurnContext } from "./turn_context";
import { prepareTurnFiles } from "./turn_attachments";
import { workspaceArgs } from "../run_context";
import { useAgentWorkflowStore } from "../workflow_store";

export interface AgentTurnOptions {
  images?: Message["images"];
  files?: Message["files"];
  /** Added to the end of the system prompt (the standing goal, a loop pass's contract). */
  extraSystem?: string;
  /** Only non-changing tools run. */
  readOnly?: boolean;
  /** Only these tool names are offered. */
  curatedTools?: readonly string[];
  displayContent?: string;
  hiddenUser?: boolean;
  /** A chat-tools turn from plain chat: the chat prompt, files made as artifacts, attachments not copied. */
  chatToolsMode?: boolean;
  /** A Create turn: the media tools stay out of the chat-tools prompt and attachments are named for create_options. */
  createTools?: boolean;
  /** Clips and sound tracks attached for Create. */
  media?: CreateMedia[];
  /** A loop pass keeps the conversation's stopped mark. */
  loop?: { pass: number; intervalMs: number; task: string; startedAt: number };
  /** The model to use instead of the active one. */
  model?: string;
  mediaHint?: "image" | "video";
  /** Frame scheduling of the streaming writes (tests pass fake frames). */
  schedule?: FrameScheduler;
  /** A turn of another agent that shares this loop (the coding agent). */
  variant?: AgentTurnVariant;
}

/** What a turn of another agent (the coding agent) changes in this loop. */
export interface AgentTurnVariant {
  /** Its own system prompt in place of the agent prompt. */
  systemPrompt?: (input: { tools: readonly ToolDefinition[]; hermesToolPrompt?: string }) => string;
  /** Narrows the offered tools (after permissions and read-only). */
  chooseTools?: (tools: ToolDefinition[]) => Promise<ToolDefinition[]> | ToolDefinition[];
  transport?: AgentTransport;
  temperature?: number;
  /** The caps when the settings hold none. */
  capDefaults?: { toolCalls: number; iterations: number };
  runContext?: Partial<Pick<RunContext, "mode" | "workspace">>;
  /** The tools run through this registry (staged writes, relative paths). */
  registry?: ToolRegistry;
  confirm?: ConfirmHook;
  readOnlyRemovedText?: (tools: string) => string;
  /** The tools a read-only turn offers. */
  readOnlyTools?: ReadonlySet<string>;
  /** A smaller send budget learnt after a context overflow. */
  budgetCap?: () => number | undefined;
  /** Before a model call is tried again; may change the messages it resends. */
  onRetry?: (retry: { waitMs: number; askedMs?: number; error: unknown; messages: ChatMessage[] }) => void;
  /** Reflections shown at the head of the answer (what the turn prepared). */
  reflections?: readonly string[];
  /** Steps of the loop under fixed names, for the diagnostics view. */
  trace?: (name: string, detail?: Record<string, unknown>) => void;
}

export interface AgentTurnResult {
  conversationId: string;
  assistantId: string;
  /** The visible answer the run ended with. */
  answer: string;
  /** The error code that ended the run, when one did. */
  errorCode?: string;
  /** What ended the run, when it failed. */
  failure?: unknown;
  stopped: boolean;
}

interface RunRecord {
  controller: AbortController;
}

const runs = new Map<string, RunRecord>();

export function isAgentRunningFor(conversationId: string): boolean {
  return runs.has(conversationId);
}

export const READ_ONLY_TOOLS: ReadonlySet<string> = new Set(["file_read", "file_list", "file_search", "web_search", "web_fetch", "todo_write", "git_status", "git_log", "git_diff", "system_info", "get_current_time"]);
const MAX_RETRIES = 2;

let retryDelay = (ms: number, signal: AbortSignal) =>
  new Promise<void>((resolve) => {
    const timer = setTimeout(resolve, ms);
    signal.addEventListener("abort", () => (clearTimeout(timer), resolve()), { once: true });
  });

/** Tests shorten the retry waits. */
export function setAgentRetryDelayForTests(delay: typeof retryDelay): void {
  retryDelay = delay;
}

interface ModelReply {
  content: string;
  thinking: string;
  calls: ChatToolCall[];
  finishReason?: string;
  promptTokens?: number;
  completionTokens?: number;
}

function newId(prefix: string): string {
  return `${prefix}-${Date.now().toString(36)}-${Math.random().toString(36).slice(2, 8)}`;
}

async function callModel(
  transport: AgentTransport,
  messages: ChatMessage[],
  tools: ToolDefinition[],
  options: ChatOptions,
  onText: (content: string, thinking: string) => void,
  onToolProgress: (name: string, chars: number) => void = () => {},
): Promise<ModelReply> {
  const { provider, modelId } = getProviderForModel(transport.modelKey);
  const registry = getToolRegistry();
  const native = transport.format === "native";
  const request: ChatOptions = native ? { ...options, tools: registry.toOpenAITools(tools) as ChatOptions["tools"] } : options;
  const filter = native ? null : new ToolCallStreamFilter();
  let raw = "";
  let shown = "";
  let thinking = "";
  const calls: ChatToolCall[] = [];
  const seen = new Set<string>();
  let finishReason: string | undefined;
  let promptTokens: number | undefined;
  let completionTokens: number | undefined;
  for await (const chunk of provider.chatStream(modelId, messages, request)) {
    if (typeof chunk.promptEvalCount === "number") promptTokens = chunk.promptEvalCount;
    if (typeof chunk.evalCount === "number") completionTokens = chunk.evalCount;
    if (chunk.thinking) thinking += chunk.thinking;
    if (chunk.content) {
      raw += chunk.content;
      shown += filter ? filter.feed(chunk.content) : chunk.content;
    }
    for (const call of chunk.toolCalls ?? []) {
      const key = `${call.function.name}\u0000${JSON.stringify(call.function.arguments)}`;
      if (!seen.has(key)) (seen.add(key), calls.push(call));
    }
    if (chunk.finishReason) finishReason = chunk.finishReason;
    if (chunk.toolProgress) onToolProgress(chunk.toolProgress.name, chunk.toolProgress.argsChars);
    if (chunk.content || chunk.thinking) onText(shown, thinking);
  }
  if (filter) {
    shown += filter.flush();
    for (const call of parseToolCalls(raw)) calls.push({ function: { name: call.name, arguments: call.arguments } });
    shown = stripToolBlocks(shown);
  }
  if (calls.length === 0 && shown.trim()) {
    const loose = findEmbeddedToolCalls(shown);
    const known = new Set(getToolRegistry().getAll().map((tool) => tool.name));
    if (loose.calls.some((call) => known.has(call.name))) {
      logger.info("agent.loose_tool_call_recovered", { count: loose.calls.length });
      for (const call of loose.calls) calls.push({ function: { name: call.name, arguments: call.arguments } });
      shown = cleanEmbeddedToolCalls(shown, loose.ranges).trim();
    }
  }
  return { content: shown, thinking, calls, finishReason, promptTokens, completionTokens };
}

async function callWithRetries(
  transport: AgentTransport,
  messages: ChatMessage[],
  tools: ToolDefinition[],
  options: ChatOptions,
  signal: AbortSignal,
  onText: (content: string, thinking: string) => void,
  onRetry: (waitMs: number, serverAskedMs: number | undefined, error: unknown) => void,
  onToolProgress?: (name: string, chars: number) => void,
  /** Mends what the error names and answers true when the call should go again at once. */
  recover: (error: unknown) => boolean = () => false,
  /** A model switch cut the call: it is not retried. */
  switched: () => boolean = () => false,
): Promise<ModelReply> {
  for (let attempt = 1; ; attempt++) {
    try {
      return await callModel(transport, messages, tools, options, onText, onToolProgress);
    } catch (error) {
      if (signal.aborted || isAbortError(error)) throw error;
      if (recover(error)) {
        attempt -= 1;
        continue;
      }
      if (isTerminalAccountError(error) || attempt > MAX_RETRIES || switched()) throw error;
      const code = (error as { code?: unknown } | null)?.code;
      if (code === "tools_unsupported" || /does not support (tools|thinking)/i.test(errorMessage(error))) throw error;
      const asked = (error as { retryAfterMs?: unknown } | null)?.retryAfterMs;
      const wait = typeof asked === "number" ? Math.max(250, Math.min(asked, 60_000)) : 1500 * attempt;
      logger.warn("agent.model_call_retry", { attempt, error: errorMessage(error) });
      onRetry(wait, typeof asked === "number" ? asked : undefined, error);
      await retryDelay(wait, signal);
      if (signal.aborted) throw error;
    }
  }
}

function toolCallOf(result: ToolCallResult | null, request: ToolCallRequest, status: string): AgentToolCall {
  return {
    id: request.id,
    toolName: result?.toolName ?? request.name,
    args: request.args,
    status,
    result: result ? (result.result ?? result.error) : undefined,
    timestamp: Date.now(),
    startedAt: result?.startedAt,
    completedAt: result?.completedAt,
    duration: result?.durationMs,
  };
}

const BLOCK_PREFIX: Record<string, string> = {
  pending_approval: "Requesting approval: ",
  running: "Running: ",
  completed: "Completed: ",
  cached: "Cached: ",
  rejected: "Rejected: ",
  failed: "Failed: ",
};

export function toolBlock(call: AgentToolCall): AgentBlock {
  const status = String(call.status ?? "running");
  return { id: `block-${call.id}`, phase: "tool_call", content: `${BLOCK_PREFIX[status] ?? "Running: "}${call.toolName}`, timestamp: Date.now(), toolCall: call, toolCalls: [call] };
}

// A Create turn names what came attached, so the model asks create_options for their handles.
function withCreateAttachments(content: string, options: AgentTurnOptions): string {
  if (!options.createTools) return content;
  const names = [...(options.images ?? []), ...(options.media ?? [])].map((item) => item.name).filter(Boolean);
  if (!names.length) return content;
  return `${content}\n\n[Attached for Create: ${names.join(", ")}. create_options lists the handle of each attachment.]`;
}

/** Runs one agent turn in a conversation; never throws. */
export async function runAgentTurn(conversationId: string, text: string, options: AgentTurnOptions = {}): Promise<AgentTurnResult | null> {
  if (runs.has(conversationId)) {
    logger.warn("agent.duplicate_send_blocked", { conversationId });
    return null;
  }
  const model = options.model ?? useModelStore.getState().activeModel;
  const chat = useChatStore.getState();
  const conversation = chat.conversations.find((entry) => entry.id === conversationId);
  if (!model || !conversation) return null;
  const controller = new AbortController();
  runs.set(conversationId, { controller });
  if (!options.loop) clearConversationStopped(conversationId);
  clearModelSwitchMark(conversationId);
  const variant = options.variant;
  const ctx = openTurnContext({ conversationId, model, readOnly: options.readOnly, artifactMode: options.chatToolsMode, overrides: variant?.runContext });
  const named = options.loop || options.readOnly || options.chatToolsMode || variant ? null : matchNamedWorkflow(text, useAgentWorkflowStore.getState().workflows);
  if (named) {
    try {
      const run = await runNamedWorkflowTurn(named, {
        conversationId,
        text,
        displayContent: options.displayContent,
        model,
        ctx,
        signal: controller.signal,
        abort: () => controller.abort(),
        schedule: options.schedule,
      });
      return { conversationId, assistantId: run.assistantId, answer: run.answer, stopped: run.stopped };
    } finally {
      runs.delete(conversationId);
      closeTurnContext(ctx);
      await waitForChatFlush().catch(() => undefined);
    }
  }
  const transport = variant?.transport ?? agentTransportFor(model);
  const settings = useSettingsStore.getState().settings;
  const assistantId = newId("msg");
  const blocks: AgentBlock[] = [];
  const allResults: ToolCallResult[] = [];
  let answer = "";
  let errorCode: string | undefined;
  const writeBlocks = () => useChatStore.getState().updateMessageAgentBlocks(conversationId, assistantId, [...blocks]);
  const reflect = (content: string) => {
    blocks.push({ id: newId("block"), phase: "reflection", content, timestamp: Date.now() });
    writeBlocks();
  };

  const turnFiles = await prepareTurnFiles({ conversation, model, text, files: options.files ?? [], copy: !options.chatToolsMode, workspace: workspaceArgs(ctx) });
  const userMessage: Message = { id: newId("msg"), role: "user", content: withCreateAttachments(turnFiles.content, options), timestamp: Date.now() };
  const shown = options.displayContent ?? (turnFiles.files.length ? turnFiles.displayContent : userMessage.content !== turnFiles.content ? turnFiles.content : undefined);
  if (shown !== undefined && shown !== userMessage.content) userMessage.displayContent = shown;
  if (options.images?.length) userMessage.images = options.images;
  if (options.media?.length) userMessage.media = options.media;
  if (turnFiles.files.length) userMessage.files = turnFiles.files;
  if (options.hiddenUser) userMessage.hidden = true;
  chat.addMessage(conversationId, userMessage);
  chat.addMessage(conversationId, { id: assistantId, role: "assistant", content: "", modelId: model, timestamp: Date.now(), agentBlocks: [] });
  for (const reflection of variant?.reflections ?? []) reflect(reflection);

  const registry = getToolRegistry();
  const permissions = usePermissionStore.getState().getEffectivePermissions(conversationId);
  // A conversation tied to some tool servers (a Veltite's) offers only theirs of the servers' tools.
  let available = registry.getAvailableTools(permissions, conversation.mcpServerIds);
  if (options.curatedTools) available = available.filter((tool) => options.curatedTools!.includes(tool.name));
  const readOnlyTools = variant?.readOnlyTools ?? READ_ONLY_TOOLS;
  if (options.readOnly) available = available.filter((tool) => readOnlyTools.has(tool.name));
  if (variant?.chooseTools) available = await variant.chooseTools(available);
  const hermes = transport.format === "hermes_xml";
  const prepared = await prepareAgentPrompt({
    conversationId,
    conversation,
    assistantId,
    userMessageId: userMessage.id,
    model,
    transport,
    text,
    registry,
    permissions,
    tools: available,
    workspace: ctx.workspace ?? null,
    chatToolsMode: options.chatToolsMode,
    mediaOff: options.createTools === true,
    extraSystem: options.extraSystem,
    toolsChosen: variant?.chooseTools !== undefined,
    ownSystemPrompt: variant?.systemPrompt,
  });
  const tools = prepared.tools;
  // A permitted tool that relevance left out of the prompt may still run when the model asks for it.
  const offered = new Set(prepared.allowed.map((tool) => tool.name));
  const messages = prepared.history;
  const plan = planGap(useTodoStore.getState().getTodos(conversationId));
  if (plan.next) {
    messages.push({
      role: "user",
      content: `A plan from this conversation is still open: ${plan.done} of ${plan.total} steps completed, next open step: "${plan.next}". Continue with it now, unless the message above clearly sends you somewhere else. If it does, that instruction comes first; take the plan up again afterwards, or rewrite it with todo_write once you know it no longer fits.`,
    });
    logger.info("agent.plan_resume_anchor", { conversationId });
    variant?.trace?.("plan-resume-anchor");
  }
  const fanout = fanoutMessage(text);
  if (fanout) messages.push({ role: "user", content: fanout });
  // Where the run's own messages begin (compaction folds older ones into a summary).
  let runStart = messages.length;
  const budget = new BudgetTracker(capFromSetting(settings.agentMaxToolCalls, variant?.capDefaults?.toolCalls ?? 50), capFromSetting(settings.agentMaxIterations, variant?.capDefaults?.iterations ?? 25), "main");
  const guard = createLoopGuard();
  const thinking = agentThinking(model);
  const chatOptions: ChatOptions = { ...agentSampling(conversation, model), window: "agent", signal: controller.signal, conversationId };
  if (thinking.thinking !== undefined) chatOptions.thinking = thinking.thinking;
  if (variant?.temperature !== undefined) chatOptions.temperature = variant.temperature;
  const activity = useAgentActivityStore.getState();
  const textWriter = new FrameWriter<{ content: string; thinking: string }>(({ content, thinking }) => {
    const store = useChatStore.getState();
    store.updateMessageContent(conversationId, assistantId, content);
    if (thinking && keepReasoning()) store.updateMessageThinking(conversationId, assistantId, thinking);
  }, options.schedule);
  const activityWriter = new FrameWriter<{ name: string; chars: number }>(
    ({ name, chars }) => activity.set(conversationId, { label: name, detail: streamingSizeText(chars), kind: "tool" }),
    options.schedule,
  );
  const wishes = mediaWishes(text, options.mediaHint);
  const allowance = mediaAllowance(wishes, permissions.video === "blocked");
  const media = newMediaTally();
  const vision = newVisionRun();
  const createClaims = new CreateClaims();
  const midRun = newMidRunState();
  let lastFinishReason: string | undefined;
  let mediaSynthesized = false;
  // Reasoning shows while thinking is on (a dud retry turns it off) or when the model always thinks.
  const keepReasoning = () => chatOptions.thinking === true || (thinking.keepReasoning && chatOptions.thinking === undefined);
  const noteTokens = personaNoteTokens(conversation);
  let window: number | null = null;
  let previousSchemaTokens = 0;

  const loop = async () => {
    await prepareEngine(model);
    const turnStartedAt = Date.now();
    const ran = new Set<string>();
    let repeatSteered = false;
    let reasoningNudges = 0;
    let planNudges = 0;
    let dudRetried = false;
    let linksSteered = false;
    for (;;) {
      if (controller.signal.aborted) return;
      appendBackgroundReport(messages, conversationId);
      budget.countIteration();
      const halt = budget.haltText();
      if (halt) {
        answer = answer ? `${answer}\n\n${halt}` : halt;
        return;
      }
      window ??= await agentContextWindow(model);
      const sendTokens = Math.min(agentSendBudget(model, window, previousSchemaTokens, noteTokens), variant?.budgetCap?.() ?? Infinity);
      const stepSchemaTokens = hermes ? 0 : schemaTokens(registry.toOpenAITools(tools));
      previousSchemaTokens = stepSchemaTokens;
      const step = await messagesForStep({
        history: messages,
        budget: sendTokens,
        modelWindow: window,
        model,
        conversationId,
        answerMessageId: assistantId,
        signal: controller.signal,
        midRun,
        decay: settings.contextDecay !== false,
        toolsTokens: stepSchemaTokens,
        onActivity: (label) => activity.set(conversationId, label ? { label, kind: "compacting" } : null),
      });
      if (step.compacted) runStart = Math.min(runStart, messages.filter((message) => message.role === "system").length);
      const sent = step.messages;
      const reply = await callWithRetries(
        transport,
        sent,
        tools,
        chatOptions,
        controller.signal,
        (content, thinking) => textWriter.push({ content, thinking }),
        (waitMs, asked, error) => {
          activity.set(conversationId, { label: "Retrying", kind: "retrying" });
          variant?.onRetry?.({ waitMs, askedMs: asked, error, messages: sent });
          if (asked !== undefined && asked >= 3000) reflect(`Rate limited by the server, which asked for ${Math.round(asked / 1000)} seconds. Waiting, then carrying on.`);
        },
        (name, chars) => activityWriter.push({ name, chars }),
        (error) => healAfterRefusal(vision, error, [sent, messages], conversationId) || dropThinkingAfterRefusal(error, chatOptions, transport.modelId, conversationId),
        () => switchedModelRecently(conversationId),
      );
      useChatStore.getState().updateMessageUsage(conversationId, assistantId, stepUsage(reply, sent, stepSchemaTokens));
      lastFinishReason = reply.finishReason === "disconnect" && switchedModelRecently(conversationId) ? "model_switch" : reply.finishReason;
      activityWriter.finish({ name: "", chars: 0 });
      activity.set(conversationId, null);
      textWriter.finish({ content: reply.content, thinking: reply.thinking });
      const replyText = stripThinkingForHistory(reply.content).trim();
      let calls = reply.calls.filter((call) => call.function?.name);
      if (reply.finishReason === "length" && calls.length) {
        calls = calls.slice(0, -1);
        logger.info("agent.cut_off_call_dropped", { conversationId });
      }
      const batchMedia = { image_generate: 0, video_generate: 0 };
      let mediaDropped = false;
      let orderDropped = false;
      let ordersInBatch = 0;
      const fresh = calls.filter((call) => {
        const name = call.function.name;
        if (name === "create_order") {
          if (!createClaims.allowsOrder(ordersInBatch)) return !(orderDropped = true);
          ordersInBatch += 1;
        }
        if (name === "image_generate" || name === "video_generate") {
          if (media.made[name] + batchMedia[name] >= allowance[name]) return !(mediaDropped = true);
          batchMedia[name] += 1;
        }
        return !ran.has(`${name}\u0000${JSON.stringify(call.function.arguments)}`);
      });
      if (fresh.length < calls.length) logger.info("agent.over_loop_blocked", { conversationId, dropped: calls.length - fresh.length });
      if (calls.length && !fresh.length) {
        if (repeatSteered) {
          answer = replyText;
          return;
        }
        repeatSteered = true;
        if (replyText) reflect(replyText);
        messages.push({ role: "assistant", content: reply.content }, { role: "user", content: mediaDropped ? MEDIA_STEER : orderDropped ? createClaims.droppedOrderSteer() : REPEAT_STEER });
        continue;
      }
      calls = fresh;
      if (!calls.length) {
        const toolsRan = allResults.length > 0;
        if (!replyText && !toolsRan && !dudRetried && chatOptions.thinking !== undefined) {
          dudRetried = true;
          chatOptions.thinking = false;
          logger.info("agent.dud_turn_retry_no_think", { conversationId });
          continue;
        }
        const fallback = mediaFallbackCall({
          local: settings.appMode !== "cloud",
          wishes,
          made: media.made.image_generate + media.made.video_generate,
          alreadySynthesized: mediaSynthesized,
          reply: replyText,
          userText: text,
          offered,
        });
        if (fallback) {
          mediaSynthesized = true;
          logger.info("agent.media_fallback_synthesized", { conversationId, tool: fallback.function.name });
          calls = [fallback];
        }
      }
      if (!calls.length) {
        const toolsRan = allResults.length > 0;
        const createTurn = offered.has("create_order") && !options.hiddenUser && !sendHandOffs().createOrderRunning?.(conversationId);
        const claim = createTurn ? createClaims.review(replyText) : null;
        if (claim && "steer" in claim) {
          messages.push({ role: "assistant", content: reply.content }, { role: "user", content: claim.steer });
          continue;
        }
        const gap = planGap(useTodoStore.getState().getTodos(conversationId));
        if (gap.next && toolsRan && !options.readOnly && planNudges < 2) {
          planNudges += 1;
          variant?.trace?.("plan-reconcile-steer");
          if (replyText) reflect(replyText);
          messages.push(
            { role: "assistant", content: reply.content },
            { role: "user", content: `Your own todo list shows ${gap.done} of ${gap.total} steps completed, so the task is NOT finished. Continue with the next open step: ${gap.next}.` },
          );
          continue;
        }
        if (!replyText && reply.thinking.trim() && toolsRan && !options.readOnly && reasoningNudges < 2) {
          reasoningNudges += 1;
          variant?.trace?.("continue-nudge");
          messages.push({ role: "assistant", content: "" }, { role: "user", content: REASONING_ONLY_NUDGE });
          continue;
        }
        const unbacked = unbackedLinks(replyText, messages.map((message) => message.content));
        if (unbacked.length) {
          const toolCompleted = allResults.some((result) => result.status === "completed" || result.status === "cached");
          if (toolCompleted && !linksSteered) {
            linksSteered = true;
            logger.info("agent.unbacked_links_steer", { conversationId, count: unbacked.length });
            messages.push({ role: "assistant", content: reply.content }, { role: "user", content: unbackedLinksSteer(unbacked) });
            continue;
          }
          if (!toolCompleted) useChatStore.getState().updateMessageUnbackedLinks(conversationId, assistantId, unbacked);
        }
        answer = claim && "note" in claim ? withClaimNote(replyText, claim.note) : replyText;
        variant?.trace?.("break-no-toolcalls");
        if (reply.finishReason === "length") {
          const open = gap.next ? ` The plan stands at ${gap.done} of ${gap.total}, still open: "${gap.next}".` : "";
          const note = `The model ran out of tokens in the middle of this step, so it never sent the next tool call.${open} Raise Max Tokens in Settings, or give the model a larger context, then send "continue".`;
          answer = `${answer ? `${answer}\n\n` : ""}_(${note})_`;
          reflect(`⛔ ${note}`);
        }
        if (reply.thinking.trim() && toolsRan) blocks.push({ id: newId("block"), phase: "thinking", content: reply.thinking, timestamp: Date.now() });
        return;
      }
      if (reply.thinking.trim()) blocks.push({ id: newId("block"), phase: "thinking", content: reply.thinking, timestamp: Date.now() });
      if (replyText) reflect(replyText);
      const notes: string[] = [];
      if (options.readOnly) {
        const removed = calls.filter((call) => !readOnlyTools.has(call.function.name)).map((call) => call.function.name);
        if (removed.length) notes.push((variant?.readOnlyRemovedText ?? READ_ONLY_REMOVED)([...new Set(removed)].join(", ")));
        calls = calls.filter((call) => readOnlyTools.has(call.function.name));
      }
      const blocked = calls.filter((call) => registry.getToolByName(call.function.name) && !offered.has(call.function.name)).map((call) => call.function.name);
      if (blocked.length) {
        notes.push(BLOCKED_REMOVED([...new Set(blocked)].join(", ")));
        calls = calls.filter((call) => !blocked.includes(call.function.name));
      }
      if (!calls.length) {
        messages.push({ role: "assistant", content: reply.content }, ...notes.map((content) => ({ role: "user" as const, content })));
        continue;
      }
      const batchVerdict = guard.recordBatch(
        calls.map((call) => ({ name: call.function.name, args: call.function.arguments })),
        { trimmedReadKeys: step.trimmedReadKeys },
      );
      if (batchVerdict.action !== "ok") variant?.trace?.(`loop-guard-${batchVerdict.action}`);
      if (batchVerdict.action === "halt") {
        answer = `${replyText ? `${replyText}\n\n` : ""}${LOOP_GUARD_HALT_ANSWER(batchVerdict.reason)}`;
        reflect(LOOP_GUARD_HALT_REFLECTION(batchVerdict.reason));
        return;
      }
      const requests: ToolCallRequest[] = calls.map((call) => {
        const args = { ...(call.function.arguments as Record<string, unknown>) };
        if (call.function.name === "shell_execute" && args.timeout === undefined && args.timeout_ms === undefined) args.timeout = 600_000;
        return { id: newId("call"), name: call.function.name, args };
      });
      budget.countToolCalls(requests.length);
      const blockIndex = new Map<string, number>();
      for (const request of requests) {
        blockIndex.set(request.id, blocks.length);
        blocks.push(toolBlock(toolCallOf(null, request, "running")));
      }
      writeBlocks();
      // A call waiting in the approval queue shows as asking; once answered it runs.
      const asking = new Set<string>();
      const watch = () => {
        const head = headApproval(conversationId);
        let changed = false;
        for (const request of requests) {
          const index = blockIndex.get(request.id)!;
          const status = blocks[index].toolCall?.status;
          if (head?.id === request.id && status !== "pending_approval") {
            asking.add(request.id);
            blocks[index] = toolBlock({ ...toolCallOf(null, request, "pending_approval"), args: head.args });
            changed = true;
          } else if (head?.id !== request.id && asking.has(request.id) && status === "pending_approval") {
            blocks[index] = toolBlock(toolCallOf(null, request, "running"));
            changed = true;
          }
        }
        if (changed) writeBlocks();
      };
      const unsubscribe = subscribeApprovals(watch);
      watch();
      let results: ToolCallResult[];
      try {
        results = await runToolCalls(requests, {
          registry: variant?.registry ?? registry,
          ctx,
          signal: controller.signal,
          turnStartedAt,
          providerId: transport.providerId,
          confirm: variant?.confirm,
        });
      } finally {
        unsubscribe();
      }
      results = settleMediaResults(results, media);
      createClaims.recordResults(results);
      results.forEach((result, index) => {
        const request = requests[index];
        blocks[blockIndex.get(request.id)!] = toolBlock(toolCallOf(result, request, result.status));
        ran.add(`${calls[index].function.name}\u0000${JSON.stringify(calls[index].function.arguments)}`);
      });
      writeBlocks();
      allResults.push(...results);
      if (results.some((result) => result.toolName === "file_write" || result.toolName === "file_edit")) ran.clear();
      const fed = results.map((result) => withMediaComment(result, fedBackText(result)));
      if (hermes) {
        results.forEach((result, index) => {
          messages.push({ role: "assistant", content: wrapToolCall(result.toolName, requests[index].args) });
          messages.push({ role: "user", content: wrapToolResult(result.toolName, fed[index]) });
        });
      } else {
        messages.push({
          role: "assistant",
          content: reply.content,
          tool_calls: requests.map((request, index) => ({ id: request.id, function: { name: results[index].toolName, arguments: request.args as Record<string, unknown> } })),
        });
        results.forEach((result, index) => messages.push({ role: "tool", content: fed[index], tool_call_id: requests[index].id }));
      }
      for (const note of notes) messages.push({ role: "user", content: note });
      if (batchVerdict.action === "steer") {
        reflect(LOOP_GUARD_STEER_REFLECTION(batchVerdict.message));
        messages.push({ role: "user", content: batchVerdict.message });
      }
      const resultVerdict = guard.recordResults(
        results.map((result, index) => ({
          name: result.toolName,
          args: requests[index].args,
          failed: result.status === "failed",
          rejected: result.status === "rejected",
          error: result.error,
        })),
      );
      if (resultVerdict.action !== "ok") variant?.trace?.(`loop-guard-${resultVerdict.action}`);
      if (resultVerdict.action === "halt") {
        answer = LOOP_GUARD_HALT_ANSWER(resultVerdict.reason);
        reflect(LOOP_GUARD_HALT_REFLECTION(resultVerdict.reason));
        return;
      }
      if (resultVerdict.action === "steer") {
        reflect(LOOP_GUARD_STEER_REFLECTION(resultVerdict.message));
        messages.push({ role: "user", content: resultVerdict.message });
      }
      await addVisionFeedback(vision, results, messages, { conversationId, modelKey: model });
      useChatStore.getState().updateMessageContent(conversationId, assistantId, "");
    }
  };

  let failure: unknown = null;
  try {
    const lane = laneOfModel(model);
    const outcome = await runInLane({ conversationId, lane, abort: () => controller.abort() }, async () => {
      useRunStore.getState().setGenerating(conversationId, true);
      try {
        await loop();
      } catch (error) {
        failure = error;
      }
    });
    if (outcome === "cancelled-while-queued") controller.abort();
  } catch (error) {
    failure = error;
  }

  const stopped = controller.signal.aborted || isConversationStopped(conversationId);
  try {
    const gap = planGap(useTodoStore.getState().getTodos(conversationId));
    if (failure) errorCode = (failure as { code?: unknown } | null)?.code as string | undefined;
    const end = turnEndAnswer({
      answer,
      failure,
      stopped,
      results: allResults,
      plan: gap,
      media,
      vision,
      finishReason: lastFinishReason,
      switchedRecently: failure !== null && switchedModelRecently(conversationId),
      modelId: transport.modelId,
      providerId: transport.providerId,
      isLocal: laneOfModel(model) === "local",
    });
    answer = end.answer;
    if (end.finishReason) useChatStore.getState().updateMessageFinishReason(conversationId, assistantId, end.finishReason);
    if (stopped && !answer.trim() && !blocks.some((block) => block.phase === "tool_call")) answer = STOPPED_TEXT;
    showWorkspaceRefusal(conversationId, allResults);
    storeRunExchange(conversationId, assistantId, messages.slice(runStart));
    const store = useChatStore.getState();
    store.updateMessageContent(conversationId, assistantId, answer);
    writeBlocks();
    if (ctx.artifacts.length) store.updateMessageArtifacts?.(conversationId, assistantId, ctx.artifacts as never);
  } finally {
    runs.delete(conversationId);
    closeTurnContext(ctx);
    useAgentActivityStore.getState().set(conversationId, null);
    drainApprovals(conversationId, controller.signal);
    useRunStore.getState().setGenerating(conversationId, false);
    await waitForChatFlush().catch(() => undefined);
    const hooks = sendHandOffs();
    try {
      if (!stopped && !failure) {
        hooks.readAloud?.(conversationId, assistantId);
        if (!options.hiddenUser) hooks.extractMemory?.(conversationId, assistantId, memoryExtractionOptions(allResults));
      }
    } catch (error) {
      logger.warn("[agent] an after-turn hook failed", { error: errorMessage(error) });
    }
  }
  return { conversationId, assistantId, answer, errorCode, failure: failure ?? undefined, stopped };
}

export const RUN_EXCHANGE_KEEP = 60;

const isToolResult = (message: ChatMessage) => message.role === "tool" || (message.role === "user" && message.content.startsWith("<tool_response>"));

/**
 * The run's calls and results as hidden messages before the answer, so the
 * next turn sees what ran: the last 60, leading results dropped, the older
 * part as a run ledger in front of the first kept message.
 */
export function runExchangeMessages(exchange: readonly ChatMessage[]): ChatMessage[] {
  const relevant = exchange.filter((message) => message.tool_calls?.length || isToolResult(message) || (message.role === "assistant" && message.content.includes("<tool_call>")));
  let start = Math.max(0, relevant.length - RUN_EXCHANGE_KEEP);
  while (start < relevant.length && isToolResult(relevant[start])) start += 1;
  const kept = relevant.slice(start).map((message) => ({ ...message }));
  const lines = ledgerEntries(relevant.slice(0, start)).map((entry) => entry.line);
  if (kept.length && lines.length) kept[0].content = `${renderRunLedger(lines, 0)}\n\n${kept[0].content}`.trim();
  return kept;
}

function storeRunExchange(conversationId: string, assistantId: string, exchange: readonly ChatMessage[]): void {
  const store = useChatStore.getState();
  for (const message of runExchangeMessages(exchange)) {
    const stored = { id: newId("msg"), role: message.role, content: message.content, hidden: true, timestamp: Date.now() } as Message & Record<string, unknown>;
    if (message.tool_calls?.length) stored.tool_calls = message.tool_calls;
    if (message.tool_call_id) stored.tool_call_id = message.tool_call_id;
    store.insertMessageBefore(conversationId, assistantId, stored);
  }
}

/** Stops a conversation's agent: marks it stopped, clears its loop, aborts the run, cancels its render and drains its approvals. */
export function stopAgentRun(conversationId: string): void {
  markConversationStopped(conversationId);
  useAgentTaskStore.getState().cancelAll(conversationId);
  useAgentLoopStore.getState().clear(conversationId);
  runs.get(conversationId)?.controller.abort();
  useRunStore.getState().abortConversation?.(conversationId);
  requestGenerationCancel(conversationId);
  drainApprovals(conversationId);
}
