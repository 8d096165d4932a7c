// The Models view of the dialog: ComfyUI's image and video models with
// their tags, searchable and filtered by kind.
import { RefreshCw } from "lucide-react";
import { useState } from "react";
import { refreshModelInventory } from "../../models/inventory";
import { useModelStore } from "../../models/model_store";
import { useCreateStore } from "../create_store";
import { useWorkflowStore } from "../workflow_store";
import { getTagsForModel } from "../workflow_rules";
import { MODEL_TAGS, NO_COMFY_MODELS, NO_COMFY_MODELS_HINT, SEARCH_MODELS } from "./dialog_texts";
import { TagChips } from "./TagChips";

type Filter = "all" | "image" | "video";
const FILTERS: [Filter, string][] = [
  ["all", "All"],
  ["image", "Image"],
  ["video", "Video"],
];

export interface ComfyModelRow {
  name: string;
  kind: "image" | "video";
}

/**
 * ComfyUI's image and video models, by kind then name: the model list's
 * ComfyUI rows and the Create view's own lists, which may be filled first.
 */
export function comfyModelRows(
  models: readonly { name: string; type?: unknown; providerName?: unknown }[],
  createLists: { image: readonly { name: string }[]; video: readonly { name: string }[] } = { image: [], video: [] },
): ComfyModelRow[] {
  const rows = new Map<string, ComfyModelRow>();
  const add = (name: string, kind: "image" | "video") => rows.set(`${kind}:${name}`, { name, kind });
  for (const m of models) if (m.providerName === "ComfyUI" && (m.type === "image" || m.type === "video")) add(m.name, m.type);
  for (const m of createLists.image) add(m.name, "image");
  for (const m of createLists.video) add(m.name, "video");
  return [...rows.values()].sort((a, b) => a.kind.localeCompare(b.kind) || a.name.localeCompare(b.name));
}

export function ModelsTab({ refresh = refreshModelInventory }: { refresh?: () => Promise<void> }) {
  const models = useModelStore((s) => s.models);
  const imageList = useCreateStore((s) => s.imageModelList);
  const videoList = useCreateStore((s) => s.videoModelList);
  const data = useWorkflowStore();
  const [query, setQuery] = useState("");
  const [filter, setFilter] = useState<Filter>("all");
  const [refreshing, setRefreshing] = useState(false);

  const rows = comfyModelRows(models, { image: imageList ?? [], video: videoList ?? [] });
  const q = query.trim().toLowerCase();
  const shown = rows.filter((r) => (filter === "all" || r.kind === filter) && (!q || r.name.toLowerCase().includes(q)));

  const reload = async () => {
    setRefreshing(true);
    try {
      await refresh();
    } finally {
      setRefreshing(false);
    }
  };

  return (
    <div className="space-y-3">
      <div className="flex items-center gap-2">
        <input
          type="search"
          className="min-w-0 flex-1 rounded-md border border-[var(--kh-border)] bg-transparent px-2 py-1 text-sm"
          placeholder={SEARCH_MODELS}
          aria-label={SEARCH_MODELS}
          value={query}
          onChange={(event) => setQuery(event.target.value)}
        />
        <div role="group" className="flex gap-1 text-xs">
          {FILTERS.map(([value, label]) => (
            <button
              key={value}
              type="button"
              aria-pressed={filter === value}
              className={`rounded px-2 py-1 ${filter === value ? "bg-[var(--kh-accent)] text-white" : "border border-[var(--kh-border)]"}`}
              onClick={() => setFilter(value)}
            >
              {label}
            </button>
          ))}
        </div>
        <button type="button" className="rounded p-1" title="Refresh" aria-label="Refresh" disabled={refreshing} onClick={() => void reload()}>
          <RefreshCw size={14} className={refreshing ? "animate-spin" : ""} />
        </button>
      </div>
      {rows.length === 0 ? (
        <div className="text-sm">
          <p className="font-medium">{NO_COMFY_MODELS}</p>
          <p className="opacity-70">{NO_COMFY_MODELS_HINT}</p>
        </div>
      ) : (
        <ul className="space-y-2">
          {shown.map((row) => (
            <li key={`${row.kind}:${row.name}`} className="space-y-1 rounded-md border border-[var(--kh-border)] p-2 text-sm" data-kh-model={row.name}>
              <div className="flex items-center gap-2">
                <span className="truncate font-medium">{row.name}</span>
                <span className="text-xs opacity-60">{row.kind === "video" ? "Video" : "Image"}</span>
              </div>
              <TagChips
                label={MODEL_TAGS}
                tags={data.tags}
                chosen={getTagsForModel(data, row.name, row.kind).map((t) => t.id)}
                onChange={(ids) => useWorkflowStore.getState().setModelTags(row.name, row.kind, ids)}
              />
            </li>
          ))}
        </ul>
      )}
    </div>
  );
}
