// The building blocks every Settings section is made of: the collapsible
// section box with its anchor, the sub-fold inside a section, the switch row,
// the number slider and the guided-help line.
import { useId, useLayoutEffect, useRef, useState, type ReactNode } from "react";

/** "Hardware (GPU picker)" → "set-hardware-gpu-picker". */
export function sectionAnchor(title: string): string {
  const slug = title
    .toLowerCase()
    .replace(/[^a-z0-9]+/g, "-")
    .replace(/^-+|-+$/g, "");
  return `set-${slug}`;
}

const FOLD_MS = 150;

/** Height-and-opacity animation of a body that is only mounted while open. */
function useFold(open: boolean) {
  const [mounted, setMounted] = useState(open);
  const [shown, setShown] = useState(open);
  useLayoutEffect(() => {
    if (open) {
      setMounted(true);
      const frame = requestAnimationFrame(() => setShown(true));
      return () => cancelAnimationFrame(frame);
    }
    setShown(false);
    const timer = setTimeout(() => setMounted(false), FOLD_MS);
    return () => clearTimeout(timer);
  }, [open]);
  return { mounted, shown };
}

function FoldBody({ id, shown, children }: { id: string; shown: boolean; children: ReactNode }) {
  const inner = useRef<HTMLDivElement>(null);
  // Animates between 0 and the measured height, then lets the body grow freely.
  const [maxHeight, setMaxHeight] = useState(shown ? "none" : "0px");
  useLayoutEffect(() => {
    const measured = `${inner.current?.scrollHeight ?? 0}px`;
    setMaxHeight(measured);
    if (shown) {
      const timer = setTimeout(() => setMaxHeight("none"), FOLD_MS);
      return () => clearTimeout(timer);
    }
    const frame = requestAnimationFrame(() => setMaxHeight("0px"));
    return () => cancelAnimationFrame(frame);
  }, [shown]);
  return (
    <div
      id={id}
      style={{
        maxHeight,
        opacity: shown ? 1 : 0,
        // "clip", not "hidden": a hidden box can still be scrolled, so a control
        // brought into view while the body opens (a click, a Tab) scrolled the
        // body itself, and the body's growth then pulled that control away
        // from under the pointer.
        overflow: "clip",
        transition: `max-height ${FOLD_MS}ms ease, opacity ${FOLD_MS}ms ease`,
      }}
    >
      <div ref={inner}>{children}</div>
    </div>
  );
}

export function SectionBox({
  title,
  defaultOpen = false,
  children,
}: {
  title: string;
  defaultOpen?: boolean;
  children: ReactNode;
}) {
  const anchor = sectionAnchor(title);
  const [open, setOpen] = useState(defaultOpen);
  const { mounted, shown } = useFold(open);
  return (
    <section id={anchor} className="rounded-lg border border-[var(--kh-border,#8884)]">
      <button
        type="button"
        className="flex w-full items-center justify-between px-4 py-3 text-left text-sm font-semibold"
        aria-expanded={open}
        aria-controls={`${anchor}-body`}
        onClick={() => setOpen((was) => !was)}
      >
        <span>{title}</span>
        <span aria-hidden="true">{open ? "▾" : "▸"}</span>
      </button>
      {mounted && (
        <FoldBody id={`${anchor}-body`} shown={shown}>
          <div className="space-y-3 px-4 pb-4 text-sm">{children}</div>
        </FoldBody>
      )}
    </section>
  );
}

export function SubFold({ label, children }: { label: string; children: ReactNode }) {
  const bodyId = useId();
  const [open, setOpen] = useState(false);
  const { mounted, shown } = useFold(open);
  return (
    <div>
      <button
        type="button"
        className="text-xs font-medium underline-offset-2 hover:underline"
        aria-expanded={open}
        aria-controls={bodyId}
        onClick={() => setOpen((was) => !was)}
      >
        {open ? "▾" : "▸"} {label}
      </button>
      {mounted && (
        <FoldBody id={bodyId} shown={shown}>
          <div className="space-y-2 pt-2 text-xs">{children}</div>
        </FoldBody>
      )}
    </div>
  );
}

export function SwitchRow({
  label,
  name,
  on,
  change,
  disabled = false,
}: {
  label: string;
  /** What a screen reader calls the switch, when it is not the visible label. */
  name?: string;
  on: boolean;
  change: (on: boolean) => void;
  disabled?: boolean;
}) {
  return (
    <label className="flex items-center justify-between gap-3">
      <span>{label}</span>
      <button
        type="button"
        role="switch"
        aria-checked={on}
        aria-label={name ?? label}
        disabled={disabled}
        onClick={() => change(!on)}
        className={`h-5 w-9 shrink-0 rounded-full transition-colors disabled:opacity-50 ${on ? "bg-blue-600" : "bg-gray-400"}`}
      >
        <span className={`block h-4 w-4 rounded-full bg-white transition-transform ${on ? "translate-x-4" : "translate-x-0.5"}`} />
      </button>
    </label>
  );
}

export function NumberSlider({
  label,
  value,
  minimum,
  maximum,
  step,
  change,
}: {
  label: string;
  value: number;
  minimum: number;
  maximum: number;
  step: number;
  change: (value: number) => void;
}) {
  return (
    <label className="block space-y-1">
      <span className="flex justify-between">
        <span>{label}</span>
        <span className="tabular-nums opacity-70">{value}</span>
      </span>
      <input
        type="range"
        className="w-full"
        aria-label={label}
        min={minimum}
        max={maximum}
        step={step}
        value={value}
        onChange={(event) => change(Number(event.target.value))}
      />
    </label>
  );
}

const HELP_LINES: Record<string, string> = {
  beginners: "New to local AI? Keep the defaults: they suit most models and machines.",
  storage: "Model files are large. Keep them on a disk with plenty of free space.",
  "persona-sampling": "A persona's own sampling values replace these while that persona is active.",
  dictation: "Dictation turns your speech into text in the message box; nothing leaves this computer.",
};

/** The guided-help line for a topic; nothing for a topic it does not know. */
export function HelpLine({ topic }: { topic: string }) {
  const text = Object.hasOwn(HELP_LINES, topic) ? HELP_LINES[topic] : null;
  if (!text) return null;
  return <p className="text-xs opacity-70">{text}</p>;
}
