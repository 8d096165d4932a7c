// The length of an audio or video file, read from its metadata alone.

export const MEDIA_DURATION_LIMIT_MS = 8_000;

/** Seconds when the element reports a finite positive duration within 8 s, else null. */
export function mediaDuration(url: string, kind: "audio" | "video"): Promise<number | null> {
  return new Promise((resolve) => {
    const element = document.createElement(kind);
    let done = false;
    const finish = (seconds: number | null) => {
      if (done) return;
      done = true;
      clearTimeout(timer);
      element.onloadedmetadata = null;
      element.onerror = null;
      element.removeAttribute("src");
      try {
        element.load();
      } catch {
        // nothing loaded
      }
      resolve(seconds);
    };
    const timer = setTimeout(() => finish(null), MEDIA_DURATION_LIMIT_MS);
    element.preload = "metadata";
    element.onloadedmetadata = () => {
      const seconds = element.duration;
      finish(Number.isFinite(seconds) && seconds > 0 ? seconds : null);
    };
    element.onerror = () => finish(null);
    element.src = url;
  });
}
