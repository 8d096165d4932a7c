// The "loras" field of a cloud model: up to maxItems style LoRAs, each a
// choice of the allowed names with a strength.
import type { FieldSchema } from "./fields";

export interface StyleLora {
  path: string;
  scale?: number;
}

export const DEFAULT_STYLE_LORA_MAX = 3;

export function allowedLoraNames(field: FieldSchema): string[] {
  const names = field.items?.properties?.path?.enum;
  return Array.isArray(names) ? names.map(String) : [];
}

export function styleLoraMax(field: FieldSchema): number {
  return typeof field.maxItems === "number" && field.maxItems > 0 ? field.maxItems : DEFAULT_STYLE_LORA_MAX;
}

/** The entry "+ Add style LoRA" appends: the first allowed name not yet used, else the first. */
export function nextStyleLora(allowed: readonly string[], entries: readonly StyleLora[]): StyleLora {
  const used = new Set(entries.map((e) => e.path));
  return { path: allowed.find((name) => !used.has(name)) ?? allowed[0] ?? "", scale: 1 };
}

interface Props {
  field: FieldSchema;
  value: unknown;
  onChange: (value: StyleLora[]) => void;
  disabled?: boolean;
  className?: string;
}

export function StyleLoraList({ field, value, onChange, disabled, className }: Props) {
  const entries: StyleLora[] = Array.isArray(value) ? (value as StyleLora[]) : [];
  const allowed = allowedLoraNames(field);
  const max = styleLoraMax(field);
  const replace = (index: number, patch: Partial<StyleLora>) =>
    onChange(entries.map((entry, i) => (i === index ? { ...entry, ...patch } : entry)));

  return (
    <fieldset className={className ?? "flex flex-col gap-2 text-sm"} title={field.description}>
      <legend>{`Style LoRAs · up to ${max}`}</legend>
      {entries.map((entry, index) => (
        <div key={index} className="flex items-center gap-2">
          <select
            aria-label={`LoRA ${index + 1}`}
            className="kh-control min-w-0 flex-1"
            value={entry.path}
            disabled={disabled}
            onChange={(e) => replace(index, { path: e.target.value })}
          >
            {allowed.map((name) => (
              <option key={name} value={name}>
                {name}
              </option>
            ))}
          </select>
          <label className="flex items-center gap-1">
            <span>Strength</span>
            <input
              type="number"
              aria-label={`LoRA ${index + 1} strength`}
              className="kh-control w-20"
              step={0.1}
              value={typeof entry.scale === "number" ? entry.scale : 1}
              disabled={disabled}
              onChange={(e) => {
                const scale = Number(e.target.value);
                if (e.target.value.trim() !== "" && Number.isFinite(scale)) replace(index, { scale });
              }}
            />
          </label>
          <button type="button" className="kh-control" disabled={disabled} onClick={() => onChange(entries.filter((_, i) => i !== index))}>
            Remove
          </button>
        </div>
      ))}
      {entries.length < max && (
        <button type="button" className="kh-control self-start" disabled={disabled || allowed.length === 0} onClick={() => onChange([...entries, nextStyleLora(allowed, entries)])}>
          + Add style LoRA
        </button>
      )}
    </fieldset>
  );
}
