// Follows the node-pack log while an operation runs: it starts where the log
// ends now (older lines are not shown), polls every 800 ms, keeps the last
// 300 lines and never runs two polls at once. A view starts it before it
// sends an install, update or removal and stops it when the command has
// answered; the stop waits for a poll in flight and polls once more, so the
// operation's last lines arrive.
import { useCallback, useEffect, useRef, useState } from "react";
import { readNodePackLog, type NodePackLogPage } from "./node_packs";

export const NODE_LOG_POLL_MS = 800;
export const NODE_LOG_MAX_LINES = 300;
const STOP_WAITS = 20;
const STOP_WAIT_MS = 50;

export class NodePackLogFollower {
  private lines: string[] = [];
  private cursor: number | null = null;
  private timer: ReturnType<typeof setInterval> | null = null;
  private inFlight = false;

  constructor(
    private readonly onLines: (lines: string[]) => void,
    private readonly read: (since?: number) => Promise<NodePackLogPage> = readNodePackLog,
  ) {}

  async start(): Promise<void> {
    this.clearTimer();
    this.lines = [];
    this.cursor = null;
    this.onLines([]);
    try {
      this.cursor = (await this.read()).next;
    } catch {
      return;
    }
    this.timer = setInterval(() => void this.poll(), NODE_LOG_POLL_MS);
  }

  async poll(): Promise<void> {
    if (this.cursor === null || this.inFlight) return;
    this.inFlight = true;
    try {
      const page = await this.read(this.cursor);
      this.lines = [...this.lines, ...page.lines].slice(-NODE_LOG_MAX_LINES);
      this.cursor = page.next;
      this.onLines(this.lines);
    } catch {
      // the next poll tries again
    } finally {
      this.inFlight = false;
    }
  }

  async stop(): Promise<void> {
    this.clearTimer();
    for (let wait = 0; wait < STOP_WAITS && this.inFlight; wait += 1) {
      await new Promise((resolve) => setTimeout(resolve, STOP_WAIT_MS));
    }
    await this.poll();
  }

  dispose(): void {
    this.clearTimer();
    this.cursor = null;
  }

  private clearTimer(): void {
    if (this.timer !== null) clearInterval(this.timer);
    this.timer = null;
  }
}

/** The view hook: the followed lines, and `start`/`stop` around an operation. */
export function useNodePackLog(read?: (since?: number) => Promise<NodePackLogPage>) {
  const [lines, setLines] = useState<string[]>([]);
  const follower = useRef<NodePackLogFollower | null>(null);
  if (follower.current === null) follower.current = new NodePackLogFollower(setLines, read);
  useEffect(() => () => follower.current?.dispose(), []);
  const start = useCallback(() => follower.current!.start(), []);
  const stop = useCallback(() => follower.current!.stop(), []);
  return { lines, start, stop };
}
