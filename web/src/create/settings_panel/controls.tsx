// The small controls of the quick parameters and the panel: a switch with
// its "on"/"off" word, a slider that shows its value, a segmented choice,
// a number field that snaps on leaving, and a section that folds.
import { ChevronDown } from "lucide-react";
import { useEffect, useId, useState, type ReactNode } from "react";
import { parseTyped, snapOnLeave, type FieldRange } from "./number_rules";

export function Switch({
  label,
  line,
  on,
  onChange,
  disabled = false,
  title,
}: {
  label: string;
  line?: string;
  on: boolean;
  onChange: (on: boolean) => void;
  disabled?: boolean;
  title?: string;
}) {
  return (
    <div className="flex items-start justify-between gap-3" title={title}>
      <span className="flex flex-col">
        <span className="text-sm">{label}</span>
        {line && <span className="text-xs text-neutral-400">{line}</span>}
      </span>
      <button
        type="button"
        role="switch"
        aria-checked={on}
        aria-label={label}
        disabled={disabled}
        onClick={() => onChange(!on)}
        className={`flex shrink-0 items-center gap-1 rounded-full px-2 py-0.5 text-xs disabled:opacity-50 ${on ? "bg-blue-600 text-white" : "bg-neutral-700 text-neutral-200"}`}
      >
        {on ? "on" : "off"}
      </button>
    </div>
  );
}

export function Slider({
  label,
  min,
  max,
  step = 1,
  value,
  onChange,
  format,
  unit,
  disabled = false,
  help,
}: {
  label: string;
  min: number;
  max: number;
  step?: number;
  value: number;
  onChange: (value: number) => void;
  format?: (value: number) => string;
  unit?: string;
  disabled?: boolean;
  help?: string;
}) {
  const id = useId();
  const shown = format ? format(value) : `${value}${unit ? ` ${unit}` : ""}`;
  return (
    <div className="flex flex-col gap-1" title={help}>
      <span className="flex items-center justify-between text-sm">
        <label htmlFor={id}>{label}</label>
        <span className="tabular-nums text-neutral-400">{shown}</span>
      </span>
      <input
        id={id}
        type="range"
        min={min}
        max={max}
        step={step}
        value={Math.min(max, Math.max(min, value))}
        disabled={disabled}
        onChange={(event) => onChange(Number(event.target.value))}
      />
    </div>
  );
}

export interface Choice<T extends string | number> {
  value: T;
  label: string;
  title?: string;
}

export function Segmented<T extends string | number>({
  label,
  choices,
  value,
  onChange,
  disabled = false,
}: {
  label: string;
  choices: readonly Choice<T>[];
  value: T | null | undefined;
  onChange: (value: T) => void;
  disabled?: boolean;
}) {
  return (
    <div className="flex flex-col gap-1">
      <span className="text-sm">{label}</span>
      <div role="radiogroup" aria-label={label} className="flex flex-wrap gap-1">
        {choices.map((choice) => (
          <button
            key={String(choice.value)}
            type="button"
            role="radio"
            aria-checked={choice.value === value}
            title={choice.title}
            disabled={disabled}
            onClick={() => onChange(choice.value)}
            className={`rounded px-2 py-0.5 text-xs disabled:opacity-50 ${choice.value === value ? "bg-blue-600 text-white" : "bg-neutral-800 text-neutral-200 hover:bg-neutral-700"}`}
          >
            {choice.label}
          </button>
        ))}
      </div>
    </div>
  );
}

/**
 * A number field: every text that parses as a number is stored while typing;
 * leaving the field snaps the value to the range and stores it again when
 * that changed. Text that is not a number is ignored.
 */
export function NumberField({
  label,
  value,
  onChange,
  range = {},
  unit,
  children,
}: {
  label: string;
  value: number;
  onChange: (value: number) => void;
  range?: FieldRange;
  unit?: string;
  children?: ReactNode;
}) {
  const id = useId();
  const [text, setText] = useState(String(value));
  const [editing, setEditing] = useState(false);
  useEffect(() => {
    if (!editing) setText(String(value));
  }, [value, editing]);
  return (
    <div className="flex flex-col gap-1">
      <label htmlFor={id} className="text-sm">
        {label}
      </label>
      <span className="flex items-center gap-2">
        <input
          id={id}
          type="text"
          inputMode="numeric"
          className="kh-control w-full min-w-0"
          value={text}
          onFocus={() => setEditing(true)}
          onChange={(event) => {
            setText(event.target.value);
            const n = parseTyped(event.target.value);
            if (n !== null) onChange(n);
          }}
          onBlur={() => {
            setEditing(false);
            const snapped = snapOnLeave(value, range);
            if (snapped !== value) onChange(snapped);
            setText(String(snapped));
          }}
          onKeyDown={(event) => {
            if (event.key === "Enter") (event.target as HTMLInputElement).blur();
          }}
        />
        {unit && <span className="text-xs text-neutral-400">{unit}</span>}
        {children}
      </span>
    </div>
  );
}

export function Section({
  title,
  open,
  onToggle,
  action,
  children,
}: {
  title: string;
  open: boolean;
  onToggle: (open: boolean) => void;
  action?: ReactNode;
  children: ReactNode;
}) {
  return (
    <section className="border-t border-white/10 py-2">
      <div className="flex items-center justify-between gap-2">
        <button type="button" aria-expanded={open} onClick={() => onToggle(!open)} className="flex items-center gap-1 text-sm font-semibold">
          <ChevronDown size={14} className={open ? "" : "-rotate-90"} />
          {title}
        </button>
        {action}
      </div>
      {open && <div className="mt-2 flex flex-col gap-3">{children}</div>}
    </section>
  );
}

export function Note({ children }: { children: ReactNode }) {
  return <p className="text-xs text-neutral-400">{children}</p>;
}
