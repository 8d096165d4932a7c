// This Mac's memory as the video lane reads it, for the controls and notices
// that must agree with the lane (frame limit, memory warning). Read once per
// page; 0 until known or when it cannot be read.
import { useEffect, useState } from "react";
import { machineMemoryGb } from "../../mac/mac_media";

let reading: Promise<number> | null = null;

function readOnce(): Promise<number> {
  reading ??= machineMemoryGb().catch(() => 0);
  return reading;
}

/** For tests: forget the reading of an earlier page. */
export function resetMacMemoryForTests(): void {
  reading = null;
}

/** The Mac's memory in GB while `active` (only a Mac asks); 0 otherwise. */
export function useMacMemoryGb(active: boolean): number {
  const [gb, setGb] = useState(0);
  useEffect(() => {
    if (!active) return;
    let live = true;
    void readOnce().then((value) => live && setGb(value));
    return () => {
      live = false;
    };
  }, [active]);
  return active ? gb : 0;
}
