// A LoRA's strength: a text field that reads "1,25" as 1.25 and keeps the
// last good value on anything else, arrows for ±0.05, and a 0..2 slider.
import { useId, useState } from "react";
import { parseStrength, stepStrength } from "./number_rules";

export function StrengthEditor({ value, onChange, name }: { value: number; onChange: (value: number) => void; name?: string }) {
  const id = useId();
  const [draft, setDraft] = useState<string | null>(null);
  const label = name ? `Strength of ${name}` : "Strength";
  return (
    <div className="flex items-center gap-2 pl-6">
      <label htmlFor={id} className="text-xs text-neutral-400">
        Strength
      </label>
      <input
        id={id}
        type="text"
        inputMode="decimal"
        title="-10 to 10"
        aria-label={label}
        className="kh-control w-16 text-right tabular-nums"
        value={draft ?? value.toFixed(2)}
        onFocus={() => setDraft(value.toFixed(2))}
        onChange={(event) => {
          setDraft(event.target.value);
          const parsed = parseStrength(event.target.value);
          if (parsed !== null) onChange(parsed);
        }}
        onBlur={() => setDraft(null)}
        onKeyDown={(event) => {
          if (event.key === "Enter") {
            (event.target as HTMLInputElement).blur();
          } else if (event.key === "ArrowUp" || event.key === "ArrowDown") {
            event.preventDefault();
            const next = stepStrength(value, event.key === "ArrowUp" ? 1 : -1);
            onChange(next);
            setDraft(next.toFixed(2));
          }
        }}
      />
      <input
        type="range"
        aria-label={`${label} slider`}
        min={0}
        max={2}
        step={0.05}
        value={Math.min(2, Math.max(0, value))}
        onChange={(event) => onChange(Number(event.target.value))}
        className="flex-1"
      />
    </div>
  );
}
