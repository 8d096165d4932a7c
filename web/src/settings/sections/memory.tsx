// The "Memory" section: the collection, its cloud synchronisation, the
// injection budget, extraction, the conversation's project and the list.
import { useChatStore } from "../../chat/store";
import { useMemoryStore } from "../../memory/memory_store";
import { useRemoteStore } from "../../remote/remote_store";
import { AddMemoryForm } from "./memory/AddMemoryForm";
import { BudgetAndExtraction } from "./memory/BudgetAndExtraction";
import { CollectionBox } from "./memory/CollectionBox";
import { MemoryList } from "./memory/MemoryList";
import { MemoryTools } from "./memory/MemoryTools";
import { memoryCountText } from "./memory/memory_rules";
import { ProjectScope } from "./memory/ProjectScope";
import { MemoryCloudSync } from "./memory_cloud";

function MemorySectionBody() {
  const count = useMemoryStore((state) => state.entries.length);
  const notice = useRemoteStore((state) => state.memoryNotice);
  const conversation = useChatStore((state) => state.conversations.find((candidate) => candidate.id === state.activeConversationId));
  return (
    <div className="space-y-3">
      <CollectionBox />
      <MemoryCloudSync />
      <p data-kh-memory-count>{memoryCountText(count)}</p>
      <BudgetAndExtraction />
      {conversation && <ProjectScope key={conversation.id} conversationId={conversation.id} scope={conversation.memoryScope} />}
      <p className="text-xs opacity-70">
        Mark sensitive memories to exclude them from AI requests and embeddings. This does not detect secrets automatically or erase earlier
        requests. Markdown export omits sensitive and project-scoped entries; JSON export preserves their flags and scope.
      </p>
      <p className="text-xs opacity-70">
        Remote sessions can retain previously shared memory in their prompts. This control cannot revoke those copies. End the remote session
        before handling sensitive data.
      </p>
      {notice && (
        <p role="status" className="text-xs text-amber-600">
          {notice}
        </p>
      )}
      <MemoryList />
      <AddMemoryForm projectScope={conversation?.memoryScope} />
      <MemoryTools hasEntries={count > 0} />
    </div>
  );
}

/** Rebuilt from scratch whenever the memory collection changes, so nothing of one collection's view outlives a switch. */
export function MemorySection() {
  const revision = useMemoryStore((state) => state.memoryCollectionRevision);
  return <MemorySectionBody key={revision} />;
}
