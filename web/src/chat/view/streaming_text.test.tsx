import { act } from "react";
import { createRoot, type Root } from "react-dom/client";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { renderIntervalMs, useStreamingText } from "./streaming_text";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

let host: HTMLDivElement;
let root: Root;

// Answers are runs of one letter, so the length shown says which one is shown.
function Shown({ text, streaming }: { text: string; streaming: boolean }) {
  const shown = useStreamingText(text, streaming);
  return <p>{shown}</p>;
}

const show = (text: string, streaming: boolean) => act(() => root.render(<Shown text={text} streaming={streaming} />));
const shown = () => host.textContent?.length ?? 0;
const advance = (ms: number) => act(() => void vi.advanceTimersByTime(ms));

beforeEach(() => {
  vi.useFakeTimers();
  host = document.createElement("div");
  document.body.appendChild(host);
  root = createRoot(host);
});
afterEach(() => {
  act(() => root.unmount());
  host.remove();
  vi.useRealTimers();
});

// A streamed answer of `length` characters.
const answer = (length: number) => "x".repeat(length);

describe("the text of a streaming answer", () => {
  it("shows a short answer at every change", () => {
    for (const length of [10, 100, 1000, 2500]) {
      show(answer(length), true);
      expect(shown()).toBe(length);
    }
  });

  it("shows a long answer at most once per interval, always ending on the newest text", () => {
    const long = 40_000;
    expect(renderIntervalMs(long)).toBe(250);
    show(answer(long), true);
    expect(shown()).toBe(long);
    // Twenty more pieces within one interval: none is shown before it ends.
    for (let piece = 1; piece <= 20; piece++) {
      advance(10);
      show(answer(long + piece), true);
      expect(shown()).toBe(long);
    }
    advance(50);
    expect(shown()).toBe(long + 20);
    // The next interval starts then.
    show(answer(long + 21), true);
    advance(249);
    expect(shown()).toBe(long + 20);
    advance(1);
    expect(shown()).toBe(long + 21);
  });

  it("shows the whole answer at once when it stops streaming", () => {
    show(answer(40_000), true);
    show(answer(40_001), true);
    expect(shown()).toBe(40_000);
    show(answer(40_002), false);
    expect(shown()).toBe(40_002);
  });

  it("starts a long stretch from the text shown last, not an older one", () => {
    show(answer(10), true);
    show(answer(2_000), true);
    show(answer(20_000), true);
    expect(shown()).toBe(2_000);
    advance(renderIntervalMs(20_000));
    expect(shown()).toBe(20_000);
  });

  it("waits longer for longer answers, at most a quarter second", () => {
    expect([2_559, 2_560, 20_000, 40_000, 2_000_000].map(renderIntervalMs)).toEqual([0, 16, 125, 250, 250]);
  });
});
