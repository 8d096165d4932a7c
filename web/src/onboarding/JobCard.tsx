// Parts shared by the steps: the elapsed clock of running jobs, progress bars
// and the card of a running install job.
import { useEffect, useState } from "react";
import { formatBytes } from "../ui/format";
import { formatElapsed, type JobRecord } from "./jobs";
import { useOnboardingStore } from "./store";

// Ticks once a second while any job has a start time.
export function useClock(): number {
  const ticking = useOnboardingStore((state) => Object.values(state.jobs).some((job) => job.startedAt !== null));
  const [now, setNow] = useState(() => Date.now());
  useEffect(() => {
    if (!ticking) return;
    setNow(Date.now());
    const timer = setInterval(() => setNow(Date.now()), 1000);
    return () => clearInterval(timer);
  }, [ticking]);
  return now;
}

export function Elapsed({ job }: { job: JobRecord }) {
  const now = useClock();
  if (job.startedAt === null) return null;
  return <span className="kh-ob-dim tabular-nums">{formatElapsed(now - job.startedAt)}</span>;
}

export function ProgressBar({ done, total }: { done: number; total: number }) {
  const percent = total > 0 ? Math.min(100, Math.max(0, (done / total) * 100)) : 0;
  return (
    <div className="kh-ob-bar" role="progressbar" aria-valuenow={Math.round(percent)} aria-valuemin={0} aria-valuemax={100}>
      <div style={{ width: `${percent}%` }} />
    </div>
  );
}

export function ByteProgress({ job }: { job: JobRecord }) {
  return (
    <div className="flex flex-col gap-1">
      <ProgressBar done={job.received} total={job.total} />
      <div className="kh-ob-dim flex justify-between text-xs tabular-nums">
        <span>
          {formatBytes(job.received)} / {formatBytes(job.total)}
        </span>
        {job.speed > 0 && <span>{formatBytes(job.speed)}/s</span>}
      </div>
    </div>
  );
}

export function LastLines({ lines, count }: { lines: readonly string[]; count: number }) {
  const shown = lines.slice(-count);
  if (shown.length === 0) return null;
  return <div className="kh-ob-logs">{shown.join("\n")}</div>;
}

export function ErrorText({ text }: { text: string }) {
  if (!text) return null;
  return (
    <p role="alert" className="kh-ob-error text-sm">
      {text}
    </p>
  );
}
