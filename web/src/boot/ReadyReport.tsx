// Tells the backend when this page's first render has been painted, for its
// log's readiness line ("Interface ready in N ms"). Renders nothing.
import { useEffect } from "react";
import { shellApi } from "../bridge/shell";
import { noteFirstFramePainted } from "./first_frame";

export const INTERFACE_READY_EVENT = "interface:ready";

let reported = false;

export function reportInterfaceReady(): void {
  if (reported) return;
  reported = true;
  shellApi()
    ?.emit(INTERFACE_READY_EVENT)
    .catch(() => undefined);
  noteFirstFramePainted();
}

export default function ReadyReport() {
  useEffect(() => {
    // The frame after the commit is the first one that shows it.
    const frame = requestAnimationFrame(() => setTimeout(reportInterfaceReady, 0));
    return () => cancelAnimationFrame(frame);
  }, []);
  return null;
}
