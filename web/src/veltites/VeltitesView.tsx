// The Veltites view: the list of the user's cloud bots, the selected one with
// its jobs and inbox, and the dialogs that edit them.
import { MessageSquare, Pencil, Play, Plus, Trash2 } from "lucide-react";
import { useCallback, useEffect, useRef, useState } from "react";
import { logger } from "../bridge/logger";
import { useChatStore } from "../chat/store";
import { STANDARD_PROMPT } from "../chat/send/prompts";
import { useModelStore } from "../models";
import { useUiStore } from "../stores/ui_store";
import { Modal, ModalActions, ModalButton } from "../ui/Modal";
import * as api from "./api";
import { VeltiteAvatar } from "./Avatar";
import { BotEditor } from "./BotEditor";
import { JobDialog } from "./JobDialog";
import { jobRowText, limitVeltite, newJob, newVeltite, veltiteSystemPrompt, type InboxItem, type Job, type Veltite } from "./model";

export const VELTITES_TEXTS = {
  loadFailed: "Could not reach Velto Cloud. Sign in and try again.",
  saveFailed: "Could not save. Check your connection and try again.",
  deleteFailed: "Could not delete. Try again.",
  jobSaveFailed: "Could not save the job. Check your plan’s job limit.",
  noModel: "Pick a model in Chat first, then come back to talk to this Veltite.",
  deleteBotQuestion: "Delete this Veltite and its jobs?",
  deleteJobQuestion: "Delete this job?",
  emptyList: "No Veltites yet. Hire your first one.",
  emptyTitle: "Pick a Veltite, or hire a new one",
  emptyBody:
    "A Veltite is a bot with its own personality that can work on a schedule — a daily digest, a weekly report, anything it can do in one sitting — and leave the result in your inbox.",
  emptyInbox: "Nothing yet. A finished job leaves its answer here.",
} as const;

type Tab = "jobs" | "inbox";
type Confirmation = { question: string; run: () => Promise<void> };

const botName = (bot: Veltite) => bot.name.trim() || "Untitled";

function localTime(at: string | number): string {
  const date = new Date(at);
  return Number.isNaN(date.getTime()) ? "" : date.toLocaleString(undefined, { dateStyle: "medium", timeStyle: "short" });
}

export function openVeltiteChat(bot: Veltite): string | null {
  const model = useModelStore.getState().activeModel;
  if (!model) return VELTITES_TEXTS.noModel;
  const chat = useChatStore.getState();
  const id = chat.createConversation(model, veltiteSystemPrompt(STANDARD_PROMPT, bot), "kh", {
    veltiteId: bot.id,
    mcpServerIds: bot.mcpServerIds,
  });
  chat.setActiveConversation(id);
  useUiStore.getState().setView("chat");
  return null;
}

export function VeltitesView() {
  const [data, setData] = useState<api.VeltitesData>({ bots: [], jobs: [], inbox: [] });
  const [loading, setLoading] = useState(true);
  const [selectedId, setSelectedId] = useState<string | null>(null);
  const [tab, setTab] = useState<Tab>("jobs");
  const [message, setMessage] = useState("");
  const [busy, setBusy] = useState(false);
  const [editing, setEditing] = useState<{ bot: Veltite; isNew: boolean } | null>(null);
  const [jobDraft, setJobDraft] = useState<Job | null>(null);
  const [confirmation, setConfirmation] = useState<Confirmation | null>(null);
  const alive = useRef(true);
  useEffect(() => () => void (alive.current = false), []);

  const reload = useCallback(async (): Promise<boolean> => {
    try {
      const next = await api.loadVeltitesData();
      if (!alive.current) return true;
      setData(next);
      setSelectedId((current) => (current && next.bots.some((bot) => bot.id === current) ? current : next.bots[0]?.id ?? null));
      return true;
    } catch (error) {
      logger.warn("[VeltitesView] loading failed", { error: String(error) });
      if (alive.current) setMessage(VELTITES_TEXTS.loadFailed);
      return false;
    } finally {
      if (alive.current) setLoading(false);
    }
  }, []);

  useEffect(() => {
    void reload();
  }, [reload]);

  const change = async (work: () => Promise<void>, failure: string, after?: () => void): Promise<void> => {
    setBusy(true);
    setMessage("");
    try {
      await work();
      after?.();
      await reload();
    } catch (error) {
      logger.warn(`[VeltitesView] ${failure}`, { error: String(error) });
      if (alive.current) setMessage(failure);
    } finally {
      if (alive.current) setBusy(false);
    }
  };

  const selected = data.bots.find((bot) => bot.id === selectedId) ?? null;
  const jobs = selected ? data.jobs.filter((job) => job.bot === selected.id) : [];
  const inbox: InboxItem[] = selected ? data.inbox.filter((item) => item.bot === selected.id) : [];
  const unread = inbox.some((item) => !item.read);

  const saveBot = (draft: Veltite) => {
    const bot = limitVeltite(draft);
    if (!bot.name) return;
    void change(() => api.saveVeltite(bot), VELTITES_TEXTS.saveFailed, () => {
      setEditing(null);
      setSelectedId(bot.id);
    });
  };
  const saveJob = (job: Job) =>
    void change(async () => void (await api.saveJob(job)), VELTITES_TEXTS.jobSaveFailed, () => setJobDraft(null));
  const runNow = (job: Job) =>
    void api.runJobNow(job.id).then(
      () => reload(),
      (error) => logger.warn("[VeltitesView] run now failed", { error: String(error) }),
    );
  const talk = (bot: Veltite) => {
    const problem = openVeltiteChat(bot);
    if (problem) setMessage(problem);
  };

  if (loading) {
    return (
      <div data-kh-view="VeltitesView" className="flex h-full items-center justify-center">
        <span className="kh-spinner inline-block h-6 w-6 animate-spin rounded-full border-2 border-current border-t-transparent" role="status" aria-label="Loading" />
      </div>
    );
  }

  return (
    <div data-kh-view="VeltitesView" className="flex h-full min-h-0">
      <aside className="flex w-60 shrink-0 flex-col border-r border-white/5 p-3">
        <button type="button" className="kh-control mb-3 justify-center" onClick={() => setEditing({ bot: newVeltite(), isNew: true })}>
          <Plus size={14} className="mr-1 inline" />
          New Veltite
        </button>
        {data.bots.length === 0 ? (
          <p className="text-xs opacity-60">{VELTITES_TEXTS.emptyList}</p>
        ) : (
          <ul className="space-y-1 overflow-y-auto">
            {data.bots.map((bot) => (
              <li key={bot.id}>
                <button
                  type="button"
                  data-kh-veltite={bot.id}
                  aria-current={bot.id === selectedId ? "true" : undefined}
                  className={`flex w-full items-center gap-2 rounded-md px-2 py-1.5 text-left text-sm ${bot.id === selectedId ? "bg-white/10" : "hover:bg-white/5"}`}
                  onClick={() => setSelectedId(bot.id)}
                >
                  <VeltiteAvatar color={bot.color} emoji={bot.emoji} size={28} />
                  <span className="truncate">{botName(bot)}</span>
                </button>
              </li>
            ))}
          </ul>
        )}
      </aside>

      <main className="flex min-w-0 flex-1 flex-col overflow-y-auto p-6">
        {message && (
          <p role="alert" data-kh-veltites-message className="mb-3 text-sm text-red-400">
            {message}
          </p>
        )}
        {!selected ? (
          <div className="m-auto max-w-md text-center">
            <h2 className="mb-2 text-lg font-semibold">{VELTITES_TEXTS.emptyTitle}</h2>
            <p className="text-sm opacity-70">{VELTITES_TEXTS.emptyBody}</p>
          </div>
        ) : (
          <>
            <div className="mb-4 flex items-center gap-3">
              <VeltiteAvatar color={selected.color} emoji={selected.emoji} size={64} />
              <div className="min-w-0 flex-1">
                <h2 className="truncate text-lg font-semibold">{botName(selected)}</h2>
                {selected.description && <p className="truncate text-sm opacity-70">{selected.description}</p>}
              </div>
              <button type="button" className="kh-control" onClick={() => talk(selected)}>
                <MessageSquare size={14} className="mr-1 inline" />
                Chat
              </button>
              <button type="button" className="kh-control kh-control--icon" aria-label="Edit Veltite" title="Edit Veltite" onClick={() => setEditing({ bot: selected, isNew: false })}>
                <Pencil size={14} />
              </button>
              <button
                type="button"
                className="kh-control kh-control--icon"
                aria-label="Delete Veltite"
                title="Delete Veltite"
                onClick={() =>
                  setConfirmation({
                    question: VELTITES_TEXTS.deleteBotQuestion,
                    run: () => change(() => api.deleteVeltite(selected.id), VELTITES_TEXTS.deleteFailed),
                  })
                }
              >
                <Trash2 size={14} />
              </button>
            </div>

            <div role="tablist" className="mb-3 flex gap-1 border-b border-white/5">
              <button type="button" role="tab" aria-selected={tab === "jobs"} className={`px-3 py-1.5 text-sm ${tab === "jobs" ? "border-b-2 border-current" : "opacity-70"}`} onClick={() => setTab("jobs")}>
                Jobs
              </button>
              <button type="button" role="tab" aria-selected={tab === "inbox"} className={`px-3 py-1.5 text-sm ${tab === "inbox" ? "border-b-2 border-current" : "opacity-70"}`} onClick={() => setTab("inbox")}>
                {inbox.length > 0 ? `Inbox (${inbox.length})` : "Inbox"}
              </button>
            </div>

            {tab === "jobs" ? (
              <section data-kh-veltite-jobs>
                <button type="button" className="kh-control mb-3" onClick={() => setJobDraft(newJob(selected.id))}>
                  + New job
                </button>
                {jobs.length === 0 ? (
                  <p className="text-sm opacity-60">{`No jobs yet for ${botName(selected)}.`}</p>
                ) : (
                  <ul className="space-y-2">
                    {jobs.map((job) => (
                      <li key={job.id} data-kh-job={job.id} className="flex items-start gap-3 rounded-md border border-white/5 px-3 py-2">
                        <div className="min-w-0 flex-1">
                          <p className="text-sm">{job.task}</p>
                          <p className="text-xs opacity-60">{jobRowText(job)}</p>
                        </div>
                        <button type="button" className="kh-control text-xs" onClick={() => runNow(job)}>
                          <Play size={12} className="mr-1 inline" />
                          Run now
                        </button>
                        <button
                          type="button"
                          className="kh-control kh-control--icon"
                          aria-label="Delete job"
                          title="Delete job"
                          onClick={() =>
                            setConfirmation({
                              question: VELTITES_TEXTS.deleteJobQuestion,
                              run: () => change(() => api.deleteJob(job.id), VELTITES_TEXTS.deleteFailed),
                            })
                          }
                        >
                          <Trash2 size={12} />
                        </button>
                      </li>
                    ))}
                  </ul>
                )}
              </section>
            ) : (
              <section data-kh-veltite-inbox>
                {unread && (
                  <button type="button" className="kh-control mb-3" onClick={() => void change(api.markInboxRead, VELTITES_TEXTS.saveFailed)}>
                    Mark all read
                  </button>
                )}
                {inbox.length === 0 ? (
                  <p className="text-sm opacity-60">{VELTITES_TEXTS.emptyInbox}</p>
                ) : (
                  <ul className="space-y-2">
                    {inbox.map((item) => (
                      <li
                        key={item.id}
                        data-kh-inbox-item={item.id}
                        data-unread={item.read ? undefined : "true"}
                        className={`rounded-md border px-3 py-2 ${item.read ? "border-white/5" : "border-sky-400/40 bg-sky-400/5"}`}
                      >
                        <div className="mb-1 flex items-center gap-2 text-xs opacity-60">
                          <span className="flex-1">{localTime(item.at)}</span>
                          <button
                            type="button"
                            className="kh-control kh-control--icon"
                            aria-label="Delete"
                            title="Delete"
                            onClick={() => void change(() => api.deleteInboxItem(item.id), VELTITES_TEXTS.deleteFailed)}
                          >
                            <Trash2 size={12} />
                          </button>
                        </div>
                        <p className="whitespace-pre-wrap text-sm">{item.text}</p>
                      </li>
                    ))}
                  </ul>
                )}
              </section>
            )}
          </>
        )}
      </main>

      {editing && <BotEditor initial={editing.bot} isNew={editing.isNew} busy={busy} onSave={saveBot} onCancel={() => setEditing(null)} />}
      {jobDraft && <JobDialog initial={jobDraft} busy={busy} onSave={saveJob} onCancel={() => setJobDraft(null)} />}
      {confirmation && (
        <Modal open onClose={() => setConfirmation(null)} title={confirmation.question}>
          <ModalActions>
            <ModalButton onClick={() => setConfirmation(null)}>Cancel</ModalButton>
            <ModalButton
              variant="danger"
              disabled={busy}
              onClick={() => {
                const run = confirmation.run;
                setConfirmation(null);
                void run();
              }}
            >
              Delete
            </ModalButton>
          </ModalActions>
        </Modal>
      )}
    </div>
  );
}
