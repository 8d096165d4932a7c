// Prompt improvement: the "Improve my prompt" switch and, when more than one
// rewriter is offered, which one rewrites.
import { onMac } from "../screen/lane_facts";
import { ENHANCER_SHORT_DESCRIPTION } from "../catalogue/enhancer";
import type { CreateState } from "../create_store";
import { chatRewriteAvailability, improveHint, improveOptions, qwenEnhancerFor } from "../enhance";
import { Segmented, Switch } from "./controls";
import { hasRewriteKind } from "./panel_rules";

export function PromptSection({ state }: { state: CreateState }) {
  const mac = onMac();
  const qwen = qwenEnhancerFor(state, mac);
  if (!hasRewriteKind(state) && !qwen) return null;
  const available = !!qwen || chatRewriteAvailability().available;
  const hint = improveHint(state, mac);
  const on = available && state.improvePrompt;
  const options = improveOptions(state, mac);
  return (
    <div className="flex flex-col gap-2 py-2">
      <Switch label="Improve my prompt" on={on} disabled={!available} title={hint} onChange={(v) => state.setImprovePrompt(v)} />
      {on && qwen && <p className="text-xs text-neutral-400">{ENHANCER_SHORT_DESCRIPTION}</p>}
      {on && options.length > 1 && (
        <Segmented
          label="Rewritten by"
          choices={options.map((o) => ({ value: o.value, label: o.label }))}
          value={options.some((o) => o.value === state.improveWith) ? state.improveWith : (qwen ? options.find((o) => o.value !== "chat")?.value : options[0]?.value)}
          onChange={(v) => state.setImproveWith(v)}
        />
      )}
    </div>
  );
}
