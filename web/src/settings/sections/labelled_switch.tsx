// A switch whose visible text and accessible name differ ("Use personas"
// read out as "Toggle personas master switch").
export function LabelledSwitch({
  text,
  label,
  on,
  change,
  disabled = false,
}: {
  text: string;
  label: string;
  on: boolean;
  change: (on: boolean) => void;
  disabled?: boolean;
}) {
  return (
    <div className="flex items-center justify-between gap-3">
      <span>{text}</span>
      <button
        type="button"
        role="switch"
        aria-checked={on}
        aria-label={label}
        disabled={disabled}
        onClick={() => change(!on)}
        className={`h-5 w-9 shrink-0 rounded-full transition-colors disabled:opacity-50 ${on ? "bg-blue-600" : "bg-gray-400"}`}
      >
        <span className={`block h-4 w-4 rounded-full bg-white transition-transform ${on ? "translate-x-4" : "translate-x-0.5"}`} />
      </button>
    </div>
  );
}
