// The tag chips of one workflow or model: every tag, the chosen ones on.
import type { WorkflowTag } from "../workflow_store";

export interface TagChipsProps {
  label: string;
  tags: readonly WorkflowTag[];
  chosen: readonly string[];
  onChange: (ids: string[]) => void;
}

export function TagChips({ label, tags, chosen, onChange }: TagChipsProps) {
  const on = new Set(chosen);
  return (
    <div className="flex flex-wrap items-center gap-1 text-xs" role="group" aria-label={label}>
      <span className="mr-1 opacity-70">{label}</span>
      {tags.map((tag) => {
        const active = on.has(tag.id);
        return (
          <button
            key={tag.id}
            type="button"
            aria-pressed={active}
            className={`rounded-full border px-2 ${active ? "border-[var(--kh-accent)] text-[var(--kh-accent)]" : "border-[var(--kh-border)] opacity-70"}`}
            onClick={() => onChange(active ? chosen.filter((id) => id !== tag.id) : [...chosen, tag.id])}
          >
            {tag.name}
          </button>
        );
      })}
    </div>
  );
}
