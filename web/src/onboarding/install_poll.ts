// Runs one backend install job: starts it, then asks its status at a fixed
// pace until it reports an end. A status that fails to come back, or one
// this side does not know, keeps the job running.
import { progressOf, type JobProgress } from "./jobs";

export interface InstallPoll {
  start(): Promise<unknown>;
  status(): Promise<unknown>;
  intervalMs: number;
  ends: readonly string[];
  progress(progress: JobProgress): void;
  sleep?: (ms: number) => Promise<void>;
}

export interface InstallEnd {
  status: string;
  logs: string[];
}

const defaultSleep = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms));

export async function runInstallPoll(poll: InstallPoll): Promise<InstallEnd> {
  const sleep = poll.sleep ?? defaultSleep;
  await poll.start();
  let logs: string[] = [];
  for (;;) {
    await sleep(poll.intervalMs);
    let answer: unknown;
    try {
      answer = await poll.status();
    } catch {
      continue;
    }
    const progress = progressOf(answer);
    if (progress.logs) logs = progress.logs;
    poll.progress(progress);
    if (progress.status && poll.ends.includes(progress.status)) return { status: progress.status, logs };
  }
}
