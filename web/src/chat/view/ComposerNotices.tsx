// The strips above the composer: the chat's hints, the document store's
// retrieval error, and the notice that the turn waits for the local lane.
import { AlertTriangle, FileText, FolderOpen, Image as ImageIcon, Info, Paperclip, Scissors, X } from "lucide-react";
import { useSyncExternalStore } from "react";
import { headApproval, subscribeApprovals } from "../../agent/approval_queue";
import { useRagStore } from "../../documents/rag_store";
import { useHintStore, type HintNotice } from "../../hints";
import { isConversationQueued, laneHolderConversation, queuePosition, subscribeLane } from "../lane";
import { useChatStore } from "../store";
import { cannotSeeImagesText, hintShown, laneWaitText, type ImagePartState, type LaneWait } from "./composer_notice_texts";

const OPEN_DOCUMENTS = "Open Documents";

const ICONS: Record<string, typeof Info> = {
  "document-belongs-in-docs": FileText,
  "model-cannot-see-images": ImageIcon,
  "image-attach": ImageIcon,
  "file-attach": Paperclip,
  "binary-summary-only": FileText,
  "file-cut": Scissors,
  "agent-outside-workspace": FolderOpen,
  "agent-for-local-files": FolderOpen,
  "create-save": Info,
};

function Strip({ tone, icon: Icon, children, onDismiss, testId }: { tone: "quiet" | "error"; icon: typeof Info; children: React.ReactNode; onDismiss?: () => void; testId?: string }) {
  return (
    <div data-testid={testId} role={tone === "error" ? "alert" : "status"} className={`mb-1 flex items-start gap-2 rounded px-2 py-1 text-xs ${tone === "error" ? "bg-red-900/40" : "bg-white/5"}`}>
      <Icon size={14} className="mt-0.5 shrink-0" />
      <div className="flex-1">{children}</div>
      {onDismiss && (
        <button type="button" aria-label="Dismiss" onClick={onDismiss}>
          <X size={12} />
        </button>
      )}
    </div>
  );
}

function laneWaitOf(conversationId: string | null): LaneWait {
  if (!conversationId || !isConversationQueued(conversationId)) return { waiting: false, position: 0 };
  const holder = laneHolderConversation();
  const heldByApproval = Boolean(holder && headApproval(holder));
  const holderTitle = heldByApproval ? useChatStore.getState().conversations.find((entry) => entry.id === holder)?.title ?? null : null;
  return { waiting: true, position: queuePosition(conversationId) ?? 1, heldByApproval, holderTitle };
}

/** The lane-wait text of a conversation, kept current as the lane and the approvals change. */
export function useLaneWaitText(conversationId: string | null): string | null {
  const subscribe = (listener: () => void) => {
    const offLane = subscribeLane(listener);
    const offApprovals = subscribeApprovals(listener);
    return () => {
      offLane();
      offApprovals();
    };
  };
  return useSyncExternalStore(subscribe, () => laneWaitText(laneWaitOf(conversationId)));
}

export interface ComposerNoticesProps {
  conversationId: string | null;
  codingSurface?: boolean;
  onOpenDocuments?: () => void;
  /** The image-part state of the active model, for the "model-cannot-see-images" hint. */
  imagePartState?: ImagePartState;
  imagePartControl?: React.ReactNode;
}

export function ComposerNotices({ conversationId, codingSurface = false, onOpenDocuments, imagePartState = "none", imagePartControl }: ComposerNoticesProps) {
  const notices = useHintStore((state) => state.notices);
  const dismiss = useHintStore((state) => state.dismiss);
  const retrievalError = useRagStore((state) => state.retrievalError);
  const laneWait = useLaneWaitText(conversationId);

  const hintBody = (notice: HintNotice) => {
    if (notice.id === "model-cannot-see-images") {
      const text = cannotSeeImagesText(notice.text, imagePartState);
      return (
        <>
          {text}
          {text !== notice.text && imagePartControl}
        </>
      );
    }
    if (notice.id === "document-belongs-in-docs") {
      return (
        <>
          {notice.text}{" "}
          <button
            type="button"
            className="underline"
            onClick={() => {
              dismiss(notice.id);
              onOpenDocuments?.();
            }}
          >
            {OPEN_DOCUMENTS}
          </button>
        </>
      );
    }
    return notice.text;
  };

  return (
    <div data-testid="composer-notices">
      {notices
        .filter((notice) => hintShown(notice.id, codingSurface))
        .map((notice) => (
          <Strip key={notice.id} testId={`hint-${notice.id}`} tone={notice.ton === "ruhig" ? "quiet" : "error"} icon={ICONS[notice.id] ?? Info} onDismiss={() => dismiss(notice.id)}>
            {hintBody(notice)}
          </Strip>
        ))}
      {retrievalError && (
        <Strip testId="retrieval-error" tone="error" icon={AlertTriangle} onDismiss={() => useRagStore.getState().setRetrievalError(null)}>
          {retrievalError}
        </Strip>
      )}
      {laneWait && (
        <Strip testId="lane-wait" tone="quiet" icon={Info}>
          {laneWait}
        </Strip>
      )}
    </div>
  );
}
