// One setting of an imported workflow: a list, a number, a switch or a text.
// `value` is the user's override (undefined: the file's value, or the
// program's pick for an auto field); `onChange(undefined)` removes it.
import { useEffect, useState } from "react";
import { acceptedNumber, type EditableField } from "./editable_fields";
import { AUTO_CHOICE } from "./section_texts";

export interface FieldInputProps {
  field: EditableField;
  value: unknown;
  onChange: (value: unknown) => void;
}

const inputClass = "min-w-0 flex-1 rounded border border-[var(--kh-border)] bg-transparent px-1 py-0.5";

export function FieldInput({ field, value, onChange }: FieldInputProps) {
  const { control } = field;
  const current = value !== undefined ? value : field.fileValue;
  const label = field.inputKey;

  if (control.kind === "select") {
    const options = control.options.map(String);
    const shown = field.autoByKh && value === undefined ? "" : String(current);
    const pick = (text: string) => {
      if (text === "" && field.autoByKh) return onChange(undefined);
      const option = control.options.find((o) => String(o) === text);
      onChange(option ?? text);
    };
    return (
      <select className={inputClass} aria-label={label} value={shown} onChange={(event) => pick(event.target.value)}>
        {field.autoByKh ? <option value="">{AUTO_CHOICE}</option> : null}
        {options.map((o) => (
          <option key={o} value={o}>
            {o}
          </option>
        ))}
      </select>
    );
  }
  if (control.kind === "toggle") {
    return <input type="checkbox" aria-label={label} checked={current === true} onChange={(event) => onChange(event.target.checked)} />;
  }
  if (control.kind === "number") return <NumberInput label={label} value={current} control={control} onChange={onChange} />;
  if (control.multiline) {
    return <textarea className={inputClass} aria-label={label} rows={3} value={String(current)} onChange={(event) => onChange(event.target.value)} />;
  }
  if (field.autoByKh) {
    // Without a list, an empty auto field is the program's pick.
    return (
      <input
        type="text"
        className={inputClass}
        aria-label={label}
        placeholder={AUTO_CHOICE}
        value={value === undefined ? "" : String(value)}
        onChange={(event) => onChange(event.target.value === "" ? undefined : event.target.value)}
      />
    );
  }
  return <input type="text" className={inputClass} aria-label={label} value={String(current)} onChange={(event) => onChange(event.target.value)} />;
}

function NumberInput({
  label,
  value,
  control,
  onChange,
}: {
  label: string;
  value: unknown;
  control: Extract<EditableField["control"], { kind: "number" }>;
  onChange: (value: unknown) => void;
}) {
  const [text, setText] = useState(String(value));
  useEffect(() => setText(String(value)), [value]);
  return (
    <input
      type="text"
      inputMode="decimal"
      className={inputClass}
      aria-label={label}
      value={text}
      onChange={(event) => {
        setText(event.target.value);
        const accepted = acceptedNumber(event.target.value, control);
        if (accepted !== null) onChange(accepted);
      }}
      // Anything not accepted snaps back to the last good value.
      onBlur={() => setText(String(value))}
    />
  );
}
