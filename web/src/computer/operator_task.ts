// `computer_task` wired to the page: the operator chosen from the store and
// the model list, every step through the computer executor, the operator and
// the goal check asked through the model's chat client.
import { useAgentActivityStore } from "../agent/loop/activity_store";
import type { ToolArgs } from "../agent/types";
import { getProviderForModel, type ChatMessage, type ChatOptions } from "../chat/clients";
import { useModelStore } from "../models/model_store";
import { computerCall } from "./commands";
import { useComputerUseStore } from "./computer_store";
import { chatGate, latestLook, onHeldStep, runComputerCall } from "./executor";
import { takeUserInstructions } from "./executor_control";
import type { ComputerRun } from "./executor_state";
import type { WindowEntry } from "./executor_texts";
import { captionShot, takeFrame } from "./frames";
import { chooseOperatorModel, operatorFormat, runScreenTask, TASK_LIMITS, type Operator, type OperatorDeps } from "./operator";
import { modelSeesScreen, screenModelLabel } from "./screen_models";

const store = () => useComputerUseStore.getState();

/** One answer of a model: a single streamed call that ends after 120 s or with the run. */
export async function completeOnce(model: string, messages: ChatMessage[], options: ChatOptions, signal?: AbortSignal, timeoutMs: number = TASK_LIMITS.callMs): Promise<string> {
  const combined = new AbortController();
  const stop = () => combined.abort();
  const timer = setTimeout(stop, timeoutMs);
  signal?.addEventListener("abort", stop, { once: true });
  try {
    if (signal?.aborted) throw new Error("The run was cancelled.");
    const { provider, modelId } = getProviderForModel(model);
    let text = "";
    for await (const chunk of provider.chatStream(modelId, messages, { ...options, signal: combined.signal })) {
      if (chunk.content) text += chunk.content;
    }
    if (combined.signal.aborted) throw new Error(signal?.aborted ? "The run was cancelled." : "The model did not answer in time.");
    return text;
  } finally {
    clearTimeout(timer);
    signal?.removeEventListener("abort", stop);
  }
}

/** The model that looks at the screen for this run, with what it can do. */
export async function chooseOperator(chatModel: string | undefined): Promise<Operator | null> {
  const listed = useModelStore.getState().models.map((record) => ({ name: record.name, label: screenModelLabel(record) }));
  const chosen = chooseOperatorModel(store().executorModel, listed, chatModel);
  if (!chosen) return null;
  return { ...chosen, format: operatorFormat(chosen.model), sees: await modelSeesScreen(chosen.model) };
}

export function pageOperatorDeps(run: ComputerRun): OperatorDeps {
  const started = Date.now();
  const conversation = run.conversationId || null;
  return {
    enabled: () => store().enabled,
    chatGate: () => chatGate(run),
    runStep: async (step: ToolArgs, onHeld) => {
      const off = onHeldStep((held) => {
        if (held.token === run.token) onHeld();
      });
      try {
        return await runComputerCall(step, run);
      } finally {
        off();
      }
    },
    takeFrame: (frameId) => {
      const frame = takeFrame(frameId);
      return frame ? { data: frame.data, mimeType: frame.mime } : null;
    },
    captionFrame: (frameId, caption) => captionShot(frameId, caption),
    treeAvailable: async () => {
      const status = await computerCall<{ treeAvailable?: boolean }>("computer_status");
      return status.ok && status.treeAvailable === true;
    },
    windows: async () => {
      const reply = await computerCall<{ windows?: WindowEntry[] }>("computer_windows");
      return reply.ok && Array.isArray(reply.windows) ? reply.windows : null;
    },
    allowedForeground: () => latestLook().allowedForeground,
    takeInstructions: () => takeUserInstructions(),
    stopMessage: () => {
      const stopped = store().stopped;
      if (!stopped) return null;
      return stopped.runToken === run.token || stopped.time >= started ? stopped.message : null;
    },
    aborted: () => run.signal?.aborted === true,
    setTask: (task) => store().patch({ task }),
    setNotice: (text) => store().setNotice(text),
    note: (text) => {
      if (conversation) useAgentActivityStore.getState().set(conversation, { label: text, kind: "tool" });
    },
    complete: (model, messages, options) => completeOnce(model, messages, options, run.signal),
    now: () => Date.now(),
  };
}

/** The `computer_task` tool: `goal` and `app` from the model, the run it belongs to and its chat model. */
export async function runComputerTask(args: ToolArgs, run: ComputerRun, chatModel?: string): Promise<string> {
  const deps = pageOperatorDeps(run);
  try {
    return await runScreenTask(
      { goal: args.goal, app: args.app, screenInput: store().screenInput, operator: store().enabled ? await chooseOperator(chatModel) : null },
      deps,
    );
  } finally {
    if (run.conversationId) useAgentActivityStore.getState().set(run.conversationId, null);
  }
}
