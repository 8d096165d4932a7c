// The dialog that adds or edits one scheduled job of a Veltite.
import { useState } from "react";
import { Modal, ModalActions, ModalButton } from "../ui/Modal";
import { canSaveJob, DAY_NAMES, DEFAULT_TIME, HOURLY_CHOICES, LIMITS, scheduleOfKind, type Job, type ScheduleKind } from "./model";

const field = "w-full rounded-md border border-white/10 bg-transparent px-2 py-1.5 text-sm";
const label = "mb-1 block text-xs font-semibold";

const KIND_CHOICES: readonly { kind: ScheduleKind; label: string }[] = [
  { kind: "none", label: "On request only" },
  { kind: "daily", label: "Every day" },
  { kind: "weekdays", label: "Weekdays" },
  { kind: "weekly", label: "Once a week" },
  { kind: "hourly", label: "Every few hours" },
];

export const RESEARCH_MODE_HINT =
  "Searches, reads pages and fact-checks its own answer in up to 5 steps. Slower, and costs a few extra Velta-Cores per run.";

export function JobDialog({
  initial,
  busy,
  onSave,
  onCancel,
}: {
  initial: Job;
  busy: boolean;
  onSave: (job: Job) => void;
  onCancel: () => void;
}) {
  const [job, setJob] = useState<Job>(initial);
  const patch = (change: Partial<Job>) => setJob((current) => ({ ...current, ...change }));
  const kind = job.sched.kind;
  const timed = kind === "daily" || kind === "weekdays" || kind === "weekly";

  return (
    <Modal open onClose={onCancel} title="New job" maxWidth="max-w-lg">
      <div data-kh-job-dialog className="space-y-4">
        <label className="block">
          <span className={label}>What should it do?</span>
          <textarea
            className={`${field} min-h-24`}
            maxLength={LIMITS.taskMax}
            placeholder="Find the day's top 3 industry headlines and summarise them in two sentences each."
            value={job.task}
            onChange={(event) => patch({ task: event.target.value })}
          />
        </label>
        <div>
          <span className={label}>Schedule</span>
          <div className="flex flex-wrap items-center gap-2">
            <select
              aria-label="Schedule"
              className={`${field} w-auto`}
              value={KIND_CHOICES.some((choice) => choice.kind === kind) ? kind : "none"}
              onChange={(event) => patch({ sched: scheduleOfKind(event.target.value as ScheduleKind) })}
            >
              {KIND_CHOICES.map((choice) => (
                <option key={choice.kind} value={choice.kind}>
                  {choice.label}
                </option>
              ))}
            </select>
            {kind === "weekly" && (
              <select
                aria-label="Day"
                className={`${field} w-auto`}
                value={job.sched.dow ?? 1}
                onChange={(event) => patch({ sched: { ...job.sched, dow: Number(event.target.value) } })}
              >
                {DAY_NAMES.map((day, index) => (
                  <option key={day} value={index}>
                    {day}
                  </option>
                ))}
              </select>
            )}
            {timed && (
              <input
                type="time"
                aria-label="Time"
                className={`${field} w-auto`}
                value={job.sched.time ?? DEFAULT_TIME}
                onChange={(event) => patch({ sched: { ...job.sched, time: event.target.value || DEFAULT_TIME } })}
              />
            )}
            {kind === "hourly" && (
              <select
                aria-label="Interval"
                className={`${field} w-auto`}
                value={job.sched.every ?? 3}
                onChange={(event) => patch({ sched: { ...job.sched, every: Number(event.target.value) } })}
              >
                {HOURLY_CHOICES.map((hours) => (
                  <option key={hours} value={hours}>{`Every ${hours}h`}</option>
                ))}
              </select>
            )}
          </div>
        </div>
        <label className="flex items-center gap-2 text-sm">
          <input type="checkbox" checked={job.web} onChange={(event) => patch({ web: event.target.checked })} />
          Check the web first
        </label>
        <label className="flex items-start gap-2 text-sm">
          <input type="checkbox" className="mt-1" checked={job.agent} onChange={(event) => patch({ agent: event.target.checked })} />
          <span>
            Research mode
            <span className="block text-xs opacity-60">{RESEARCH_MODE_HINT}</span>
          </span>
        </label>
      </div>
      <ModalActions>
        <ModalButton onClick={onCancel}>Cancel</ModalButton>
        <ModalButton variant="primary" disabled={busy || !canSaveJob(job)} onClick={() => onSave({ ...job, task: job.task.trim() })}>
          Save
        </ModalButton>
      </ModalActions>
    </Modal>
  );
}
