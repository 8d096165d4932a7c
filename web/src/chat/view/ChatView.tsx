// The main area of the "chat" view: the header with the model picker, the
// context menu and export, the landing or the conversation, and the composer.
import { useEffect, useMemo, useState } from "react";
import { WorkflowQuestionCard } from "../../agent/WorkflowQuestionCard";
import { AgentControls } from "../../agent/AgentControls";
import { useAgentModeStore } from "../../agent/agent_mode_store";
import type { PreparedImage } from "../../attachments/image_prepare";
import type { FileAttachment } from "../../attachments/chat_files";
import { modelsOfMode, useModelStore, useModels } from "../../models";
import { useSettingsStore } from "../../stores/settings_store";
import { cycleEffort, effectiveEffort } from "../../stores/effort";
import { ModelPicker } from "../picker";
import { useChat } from "../send";
import { useChatStore } from "../store";
import { getContextWindow } from "../context";
import { DocsButton } from "../../documents/DocsButton";
import { DocumentChatPanel } from "../../documents/DocumentChatPanel";
import { CodingSurface } from "./CodingSurface";
import { Composer } from "./Composer";
import { AgentActivityLine } from "./AgentActivityLine";
import { ComposerNotices } from "./ComposerNotices";
import { ComputerChatNotes, ComputerQuestionSlot } from "../../computer/panel/ChatParts";
import { imagePartStateOf } from "./composer_notice_texts";
import { ContextMenu } from "./ContextMenu";
import { ExportMenu } from "./ExportMenu";
import { Landing, type ModelAvailability } from "./Landing";
import { MessageList } from "./MessageList";
import { PluginsMenu } from "./PluginsMenu";
import { createIsOn } from "../create/create_state";
import type { CreateMedia } from "../create/default_tool_env";
import { useCloudAccountStore } from "../../stores/cloud_account_store";
import { SessionStrip } from "./SessionStrip";

interface PendingSend {
  text: string;
  images: PreparedImage[];
  files: FileAttachment[];
  media: CreateMedia[];
}

function useAvailability(): ModelAvailability {
  const models = useModelStore((state) => state.models);
  const activeModel = useModelStore((state) => state.activeModel);
  const cloud = useSettingsStore((state) => state.settings.appMode === "cloud");
  return useMemo(() => {
    if (activeModel) return "ready";
    const rows = modelsOfMode(models, cloud ? "cloud" : "local").filter((row) => row.type === "text");
    if (rows.length === 0) return cloud ? "catalogue-loading" : "none-installed";
    return "choose";
  }, [models, activeModel, cloud]);
}

export function ChatView() {
  // The picker's list: refreshed when the view mounts and on the refresh events.
  useModels();
  const chat = useChat();
  const conversation = useChatStore((state) => state.conversations.find((entry) => entry.id === state.activeConversationId));
  const activeModel = useModelStore((state) => state.activeModel);
  const row = useModelStore((state) => state.models.find((entry) => entry.name === state.activeModel));
  const settings = useSettingsStore((state) => state.settings);
  const updateSettings = useSettingsStore((state) => state.updateSettings);
  const availability = useAvailability();
  const agentMode = useAgentModeStore((state) => (conversation ? state.agentModeActive[conversation.id] === true : false));
  const [pending, setPending] = useState<PendingSend | null>(null);
  const [docsOpen, setDocsOpen] = useState(false);
  const contextWindow = useMemo(() => (activeModel ? () => getContextWindow(activeModel).catch(() => null) : undefined), [activeModel]);

  // A message typed before a model was picked is sent once one is.
  useEffect(() => {
    if (!pending || !activeModel) return;
    setPending(null);
    void chat.sendMessage(pending.text, pending.images, pending.files, pending.media);
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [activeModel, pending]);

  const send = (text: string, images: PreparedImage[], files: FileAttachment[], media: CreateMedia[]) => {
    if (!activeModel) {
      setPending({ text, images, files, media });
      return;
    }
    void chat.sendMessage(text, images, files, media);
  };

  const lastAnswerModel = conversation?.messages.filter((message) => message.role === "assistant" && message.modelId).at(-1)?.modelId ?? null;
  const answeredBy = lastAnswerModel && activeModel && lastAnswerModel !== activeModel ? lastAnswerModel : null;
  const levels = row?.effortLevels ?? [];
  const effort = levels.length > 0 ? effectiveEffort(levels, settings.reasoningEffort, row?.effortDefault) : undefined;
  const coding = conversation?.mode === "codex";
  // Read on every render: the settings, account and model rows above re-render this view when they change.
  useCloudAccountStore((state) => state.status);
  const createOnHere = createIsOn(conversation?.id ?? null, activeModel);

  return (
    <div className="flex h-full min-h-0 flex-1 flex-col" data-testid="chat-view">
      <header className="flex items-center gap-2 border-b border-white/10 px-3 py-2">
        <ModelPicker waitingSend={pending !== null && !activeModel} answeredBy={answeredBy} codingSurface={coding} />
        {activeModel && <ContextMenu modelKey={activeModel} />}
        <div className="flex-1" />
        <PluginsMenu />
        {conversation && <ExportMenu conversation={conversation} />}
      </header>
      {conversation && <SessionStrip conversation={conversation} />}
      <div className="flex min-h-0 flex-1">
        {coding && conversation && <CodingSurface conversationId={conversation.id} />}
        <div className="flex min-h-0 flex-1 flex-col">
          {conversation && conversation.messages.length > 0 ? (
            <MessageList conversation={conversation} actions={{
              regenerate: chat.regenerateMessage,
              editAndResend: chat.editAndResend,
              isGenerating: chat.isGenerating,
              approveToolCall: chat.approveToolCall,
              rejectToolCall: chat.rejectToolCall,
            }} />
          ) : (
            <Landing availability={availability} />
          )}
          {chat.isLoadingModel && <div className="px-4 text-xs opacity-70">Loading the model…</div>}
          {conversation && <AgentActivityLine conversationId={conversation.id} />}
          {conversation && <WorkflowQuestionCard conversationId={conversation.id} />}
          <ComputerQuestionSlot />
          <div className="px-3">
            <ComputerChatNotes />
            <ComposerNotices conversationId={conversation?.id ?? null} codingSurface={coding} onOpenDocuments={() => setDocsOpen(true)} imagePartState={imagePartStateOf(row)} />
            <div className="flex items-center justify-end gap-2">
              {!coding && <AgentControls conversationId={conversation?.id ?? null} />}
              <span className="flex-1" />
              <DocsButton conversationId={conversation?.id ?? null} open={docsOpen} onToggle={() => setDocsOpen(!docsOpen)} />
            </div>
          </div>
          <Composer
            model={{ id: activeModel, thinkMode: row?.thinkMode, effortLevels: levels }}
            isGenerating={chat.isGenerating}
            onSend={send}
            onStop={chat.stopGeneration}
            thinkingEnabled={settings.thinkingEnabled}
            onToggleThinking={() => updateSettings({ thinkingEnabled: !settings.thinkingEnabled })}
            effort={effort}
            onCycleEffort={() => updateSettings({ reasoningEffort: cycleEffort(levels, effort ?? settings.reasoningEffort) })}
            smallModelMode={settings.smallModelMode}
            onToggleSmallModel={() => updateSettings({ smallModelMode: !settings.smallModelMode })}
            agentMode={agentMode || coding}
            createMedia={createOnHere}
          />
        </div>
        {docsOpen && <DocumentChatPanel conversationId={conversation?.id ?? null} onClose={() => setDocsOpen(false)} contextWindow={contextWindow} />}
      </div>
    </div>
  );
}
