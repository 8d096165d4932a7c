// A count field of the agent sections: the typed whole number is stored.
import { DraftNumberField } from "../../number_field";
import { wholeCount } from "./agent_rules";

export function CountField({
  label,
  tooltip,
  value,
  placeholder,
  commit,
}: {
  label: string;
  tooltip?: string;
  value: number;
  placeholder?: string;
  commit: (value: number) => void;
}) {
  return (
    <div title={tooltip}>
      <DraftNumberField label={label} value={value} min={0} step={1} placeholder={placeholder} commit={(text) => commit(wholeCount(text))} />
    </div>
  );
}
