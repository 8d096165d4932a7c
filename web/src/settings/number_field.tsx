// A number input whose edits are held as text and applied once: when the
// field loses focus, on Enter, or when it goes away mid-edit. The field's
// rule turns the text into what is stored, so half-typed values never are.
import { useEffect, useId, useRef, useState } from "react";

export function DraftNumberField({
  label,
  value,
  commit,
  step,
  min,
  max,
  placeholder,
  disabled = false,
  suffix,
}: {
  label: string;
  value: number | string;
  commit: (text: string) => void;
  step?: number;
  min?: number;
  max?: number;
  placeholder?: string;
  disabled?: boolean;
  suffix?: string;
}) {
  const id = useId();
  const [draft, setDraft] = useState<string | null>(null);
  const pending = useRef<string | null>(null);
  const commitRef = useRef(commit);
  commitRef.current = commit;

  const apply = () => {
    const text = pending.current;
    pending.current = null;
    setDraft(null);
    if (text !== null) commitRef.current(text);
  };
  useEffect(
    () => () => {
      if (pending.current !== null) commitRef.current(pending.current);
    },
    [],
  );

  return (
    <div className="flex items-center justify-between gap-3">
      <label htmlFor={id}>{label}</label>
      <span className="flex items-center gap-1">
        <input
          id={id}
          type="number"
          inputMode="numeric"
          className="w-28 rounded-md border border-white/10 bg-transparent px-2 py-1 text-right tabular-nums disabled:opacity-50"
          value={draft ?? String(value)}
          step={step}
          min={min}
          max={max}
          placeholder={placeholder}
          disabled={disabled}
          onChange={(event) => {
            pending.current = event.target.value;
            setDraft(event.target.value);
          }}
          onBlur={apply}
          onKeyDown={(event) => {
            if (event.key === "Enter") apply();
          }}
        />
        {suffix && <span className="opacity-70">{suffix}</span>}
      </span>
    </div>
  );
}
