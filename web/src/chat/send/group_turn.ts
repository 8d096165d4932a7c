// A group turn: every present member of a group chat answers in turn, in one
// lane run with one abort controller, each with its own system text and
// history.
import { messageWithFiles } from "../../attachments/chat_files";
import { logger } from "../../bridge/logger";
import { useModelStore } from "../../models";
import { parseModelKey } from "../../providers";
import { useRunStore } from "../../runs/run_store";
import { useSettingsStore } from "../../stores/settings_store";
import { chatSystemPrompt, conversationSystemPrompt } from "./prompts";
import { supportsThinking } from "../capabilities";
import { errorMessage, getProviderForModel, isAbortError, type ChatMessage, type ChatOptions } from "../clients";
import { laneOfModel, runInLane } from "../lane";
import {
  activeGroupModels,
  cutGroupReply,
  groupHistoryFor,
  groupParticipants,
  groupSystemText,
  personaPresetFor,
  resolveRequestSampling,
  useChatStore,
  waitForChatFlush,
  type Conversation,
} from "../store";
import { AnswerStream } from "./answer_stream";
import { FrameWriter, type FrameScheduler } from "./frame_writer";
import { claimTurn, releaseTurn } from "./in_flight";
import { fitAttachments, modelRecord, newMessageId } from "./plain_turn";
import type { TurnInput } from "./turn_input";
import { groupTurnFailure } from "./turn_texts";

export const NO_GROUP_MEMBER_TEXT =
  "No model of this group is in the model list right now, so nobody answered. Load one of them again, or change the group under Plugins.";

function engineLoadingText(model: string): string {
  return `Loading ${parseModelKey(model).modelId} into the Velto Engine for this turn...`;
}

export async function runGroupTurn(conversation: Conversation, input: TurnInput, schedule?: FrameScheduler): Promise<void> {
  const conversationId = conversation.id;
  const token = claimTurn(conversationId, true);
  if (!token) return;
  const chat = useChatStore.getState();
  const runs = useRunStore.getState();
  const controller = new AbortController();
  const abort = () => controller.abort();
  try {
    const textModels = useModelStore
      .getState()
      .models.filter((row) => row.type === "text")
      .map((row) => row.name);
    const members = activeGroupModels(conversation, textModels);
    const fitted = await fitAttachments(conversation, members, input.text, input.files ?? []);
    const withFiles = messageWithFiles(input.text, fitted.files, "chat");
    chat.addMessage(conversationId, {
      id: newMessageId(),
      role: "user",
      content: withFiles.content,
      ...(fitted.files.length ? { files: fitted.files, displayContent: withFiles.displayContent } : {}),
      ...(input.images?.length ? { images: input.images } : {}),
      timestamp: Date.now(),
    });
    if (members.length === 0) {
      chat.addMessage(conversationId, { id: newMessageId(), role: "system", notice: "warn", content: NO_GROUP_MEMBER_TEXT, timestamp: Date.now() });
      return;
    }
    const lane = members.some((model) => laneOfModel(model) === "local") ? "local" : "cloud";
    if (lane === "local") {
      for (const id of Object.keys(useRunStore.getState().runs)) {
        if (id.endsWith("::memory-extraction")) useRunStore.getState().abortConversation(id);
      }
    }
    const settingsStore = useSettingsStore.getState();
    const settings = settingsStore.settings;
    await runInLane({ conversationId, lane, abort }, async () => {
      runs.setGenerating(conversationId, true);
      for (const model of members) {
        if (controller.signal.aborted) break;
        const current = useChatStore.getState().conversations.find((entry) => entry.id === conversationId);
        if (!current) break;
        const participants = groupParticipants(current, settingsStore.personas);
        const self = participants.find((participant) => participant.model === model) ?? { model, name: model };
        const messageId = newMessageId();
        chat.addMessage(conversationId, {
          id: messageId,
          role: "assistant",
          content: "",
          modelId: model,
          timestamp: Date.now(),
          ...(self.personaId ? { groupPersonaId: self.personaId, groupSpeakerName: self.name } : { noGroupPersona: true }),
        });
        const record = modelRecord(model);
        const isEngine = Boolean(record?.path);
        if (isEngine) chat.updateMessageContent(conversationId, messageId, engineLoadingText(model));
        const personasOn = settings.personasEnabled === true;
        const base = self.personaPrompt !== undefined ? chatSystemPrompt(personasOn, { prompt: self.personaPrompt }) : conversationSystemPrompt(personasOn, current);
        const history: ChatMessage[] = [
          { role: "system", content: groupSystemText(participants, self, base) },
          ...groupHistoryFor(
            { ...current, messages: current.messages.filter((message) => message.id !== messageId) },
            self,
            settingsStore.personas,
          ).map((entry) => ({ role: entry.role, content: entry.content, ...(entry.images ? { images: entry.images } : {}) }) as ChatMessage),
        ];
        const { modelId } = parseModelKey(model);
        const thinks = settings.thinkingEnabled === true && supportsThinking(modelId);
        const options: ChatOptions = {
          ...resolveRequestSampling(current.sampling, personaPresetFor(current, model, settingsStore.personas), settings),
          window: "chat",
          signal: controller.signal,
          conversationId,
          ...(thinks ? { thinking: true } : {}),
        };
        const others = participants.filter((participant) => participant.model !== model).map((participant) => participant.name);
        const stream = new AnswerStream(thinks);
        const writer = new FrameWriter<string>((text) => chat.updateMessageContent(conversationId, messageId, text), schedule);
        try {
          const { provider } = getProviderForModel(model);
          for await (const chunk of provider.chatStream(modelId, history, options)) {
            stream.feed(chunk);
            const shown = stream.snapshot().content;
            if (shown || !isEngine) writer.push(cutGroupReply(shown, others));
          }
          const answer = stream.finish();
          writer.finish(cutGroupReply(answer.content, others));
          if (thinks && answer.thinking) chat.updateMessageThinking(conversationId, messageId, answer.thinking);
          if (stream.finishReason) chat.updateMessageFinishReason(conversationId, messageId, stream.finishReason);
        } catch (error) {
          if (isAbortError(error) || controller.signal.aborted) {
            writer.finish(cutGroupReply(stream.snapshot().content, others));
            break;
          }
          logger.warn("[chat] a group member could not answer", { model, error: errorMessage(error) });
          writer.finish(groupTurnFailure(error, model));
        }
      }
    });
  } finally {
    releaseTurn(conversationId, token);
    await waitForChatFlush().catch(() => undefined);
    useRunStore.getState().setGenerating(conversationId, false);
  }
}
