// One option field of a model, drawn from its JSON-schema entry: the style
// LoRA list, the presenter picker, a check box, a drop-down for enums, a
// slider or number field for numbers (with "Randomize" for the seed), a
// textarea ("x-rows") or a text field. The change hands back the new value,
// or undefined when the field is emptied. Arrays and objects draw nothing.
import type { ChangeEvent } from "react";
import { fieldType, humanizeFieldName, type FieldSchema } from "./schema/fields";
import { presenterPhoto } from "./schema/presenters";
import { PresenterPicker } from "./schema/PresenterPicker";
import { StyleLoraList } from "./schema/StyleLoraList";

export { orderedSchemaFields, isNarrowField, humanizeFieldName } from "./schema/fields";
export { presenterPhoto, presenterGroup } from "./schema/presenters";
export { useDebouncedValue } from "./schema/debounce";
export { mediaDuration } from "./schema/media_duration";

export interface SchemaEntry extends FieldSchema {
  "x-ui-component"?: string;
  "x-rows"?: number;
}

export interface SchemaControlProps {
  name: string;
  schema: SchemaEntry;
  value: unknown;
  onChange: (value: unknown) => void;
  disabled?: boolean;
  className?: string;
  /** A label that replaces the one made from the field name. */
  title?: string;
}

export type SchemaControlKind = "select" | "slider" | "number" | "checkbox" | "textarea" | "text";

export const SEED_MAX = 2_147_483_646;

export function schemaControlKind(schema: SchemaEntry): SchemaControlKind {
  const type = fieldType(schema);
  const hint = schema["x-ui-component"];
  if (Array.isArray(schema.enum) && schema.enum.length > 0) return "select";
  if (type === "boolean") return "checkbox";
  if (type === "number" || type === "integer") {
    const bounded = typeof schema.minimum === "number" && typeof schema.maximum === "number";
    return bounded && hint !== "number" ? "slider" : "number";
  }
  if (hint === "textarea" || typeof schema["x-rows"] === "number") return "textarea";
  return "text";
}

// "motion_bucket_id" → "Motion bucket id".
export function fieldLabel(name: string, schema: SchemaEntry): string {
  if (schema.title) return schema.title;
  if (name === "preset") return "Style preset";
  return humanizeFieldName(name);
}

function numberFrom(text: string, schema: SchemaEntry): number | undefined {
  if (text.trim() === "") return undefined;
  const n = Number(text);
  if (!Number.isFinite(n)) return undefined;
  return fieldType(schema) === "integer" ? Math.round(n) : n;
}

function randomSeed(): number {
  return Math.floor(Math.random() * (SEED_MAX + 1));
}

function isPresenterField(name: string, schema: SchemaEntry): boolean {
  return name === "avatar" && Array.isArray(schema.enum) && schema.enum.some((option) => presenterPhoto(String(option)) !== null);
}

export function SchemaControl({ name, schema, value, onChange, disabled, className, title }: SchemaControlProps) {
  const type = fieldType(schema);
  if (type === "array" && name === "loras") {
    return <StyleLoraList field={schema} value={value} onChange={onChange} disabled={disabled} className={className} />;
  }
  if (type === "array" || type === "object") return null;

  const kind = schemaControlKind(schema);
  const label = title ?? fieldLabel(name, schema);
  const shown = value ?? schema.default ?? (kind === "checkbox" ? false : "");
  const id = `kh-schema-${name}`;
  const tooltip = schema.description || undefined;
  const wrapper = className ?? "flex flex-col gap-1 text-sm";

  if (isPresenterField(name, schema)) {
    return (
      <div className={wrapper} title={tooltip}>
        <span>{title ?? "Presenter"}</span>
        <PresenterPicker names={(schema.enum ?? []).map(String)} value={String(shown)} onChange={onChange} disabled={disabled} />
      </div>
    );
  }

  if (kind === "checkbox") {
    return (
      <label className={className ?? "flex items-center gap-2 text-sm"} htmlFor={id} title={tooltip}>
        <input id={id} type="checkbox" checked={shown === true} disabled={disabled} onChange={(e) => onChange(e.target.checked)} />
        <span>{label}</span>
      </label>
    );
  }

  let control;
  if (kind === "select") {
    const options = schema.enum ?? [];
    const index = options.findIndex((o) => o === shown || String(o) === String(shown));
    const automatic = schema.default === undefined;
    control = (
      <select
        id={id}
        className="kh-control w-full"
        disabled={disabled}
        value={index >= 0 ? String(index) : ""}
        onChange={(e) => onChange(e.target.value === "" ? undefined : options[Number(e.target.value)])}
      >
        {automatic ? <option value="">Automatic</option> : index < 0 && <option value="">Choose…</option>}
        {options.map((option, i) => (
          <option key={String(option)} value={String(i)}>
            {String(option)}
          </option>
        ))}
      </select>
    );
  } else if (kind === "slider") {
    const number = typeof shown === "number" ? shown : (schema.minimum as number);
    control = (
      <span className="flex items-center gap-2">
        <input
          id={id}
          type="range"
          className="w-full"
          min={schema.minimum}
          max={schema.maximum}
          step={schema.step ?? (type === "integer" ? 1 : "any")}
          value={number}
          disabled={disabled}
          onChange={(e) => onChange(numberFrom(e.target.value, schema))}
        />
        <span className="tabular-nums opacity-70">{number}</span>
      </span>
    );
  } else if (kind === "number") {
    const input = (
      <input
        id={id}
        type="number"
        className="kh-control w-full"
        min={schema.minimum}
        max={schema.maximum}
        step={schema.step ?? (type === "integer" ? 1 : "any")}
        value={typeof shown === "number" ? shown : ""}
        disabled={disabled}
        onChange={(e) => onChange(numberFrom(e.target.value, schema))}
      />
    );
    control =
      name === "seed" ? (
        <span className="flex items-center gap-2">
          {input}
          <button type="button" className="kh-control" aria-label="Randomize seed" disabled={disabled} onClick={() => onChange(randomSeed())}>
            Randomize
          </button>
        </span>
      ) : (
        input
      );
  } else {
    const change = (e: ChangeEvent<HTMLInputElement | HTMLTextAreaElement>) => onChange(e.target.value === "" ? undefined : e.target.value);
    control =
      kind === "textarea" ? (
        <textarea id={id} className="kh-control w-full" rows={schema["x-rows"] ?? 3} value={String(shown ?? "")} disabled={disabled} onChange={change} />
      ) : (
        <input id={id} type="text" className="kh-control w-full" value={String(shown ?? "")} disabled={disabled} onChange={change} />
      );
  }

  return (
    <div className={wrapper} title={tooltip}>
      <label htmlFor={id}>{label}</label>
      {control}
    </div>
  );
}
