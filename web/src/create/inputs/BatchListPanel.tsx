// The list strip under the source: numbered thumbnails with their remove
// buttons, adding images or a folder, clearing, what the run will do and
// cost; while a list runs, where it is and how each image went.
import { X } from "lucide-react";
import { useRef } from "react";
import { useCloudAccountStore } from "../../stores/cloud_account_store";
import { useCreateStore } from "../create_store";
import { remainingCredits } from "../gallery/credits";
import { LIST_LIMIT } from "./accept_files";
import { clearList, maskPerImageText, modeTakesList, removeFromList } from "./batch_list";
import { pickedForSource } from "./drops";
import { listCostLine, listLine, runLines } from "./list_texts";

const STATUS_LOOK: Readonly<Record<string, string>> = {
  done: "border-emerald-400",
  failed: "border-red-400",
  running: "border-[var(--kh-accent,#7c5cff)] animate-pulse",
  waiting: "border-white/10 opacity-60",
};

function RunningList() {
  const run = useCreateStore((s) => s.batchRun)!;
  const lines = runLines(run);
  return (
    <section aria-label="List progress" className="mt-2">
      <p className="text-sm">
        {lines.position} <span className="opacity-70">{lines.name}</span>
      </p>
      <div className="mt-1 flex flex-wrap gap-1">
        {run.thumbs.map((url, index) => (
          <img key={index} src={url} alt={run.names[index]} title={`${run.names[index]}: ${run.statuses[index]}`} data-status={run.statuses[index]} className={`h-10 w-10 rounded border-2 object-cover ${STATUS_LOOK[run.statuses[index] ?? "waiting"]}`} />
        ))}
      </div>
      <p className="mt-1 text-xs opacity-70">{lines.counts}</p>
    </section>
  );
}

export interface BatchListPanelProps {
  /** The cloud price of one image's run, when known (the screen's live quote). */
  costPerImage?: number | null;
}

export function BatchListPanel({ costPerImage = null }: BatchListPanelProps) {
  const list = useCreateStore((s) => s.batchSources);
  const run = useCreateStore((s) => s.batchRun);
  const state = useCreateStore();
  const quota = useCloudAccountStore((s) => s.quota);
  const files = useRef<HTMLInputElement>(null);
  const folder = useRef<HTMLInputElement>(null);
  if (run) return <RunningList />;
  if (list.length < 2) return null;
  if (!modeTakesList(state)) {
    const notice = maskPerImageText(list.length);
    return (
      <section className="mt-2 text-sm" aria-label="Image list">
        <p>{notice.text}</p>
        <button type="button" className="kh-control mt-1" onClick={() => clearList()}>
          {notice.remove}
        </button>
      </section>
    );
  }
  const full = list.length >= LIST_LIMIT;
  const perRun = state.backend === "cloud" ? state.cloudImageCount : 1;
  const cost = state.backend === "cloud" ? listCostLine(costPerImage, list.length, remainingCredits(quota)) : null;
  const say = (message: string | null) => message && useCreateStore.getState().setError(message);
  return (
    <section className="mt-2" aria-label="Image list">
      <ol className="flex flex-wrap gap-1">
        {list.map((input, index) => (
          <li key={`${input.name}-${index}`} className="relative">
            <img src={input.url} alt={input.name} title={input.name} className="h-12 w-12 rounded object-cover" />
            <span className="absolute left-0.5 top-0.5 rounded bg-black/70 px-1 text-[10px]">{index + 1}</span>
            <button type="button" className="absolute right-0 top-0 rounded bg-black/70" aria-label={`Remove ${input.name}`} title={`Remove ${input.name}`} onClick={() => void removeFromList(index).then(say)}>
              <X size={10} />
            </button>
          </li>
        ))}
      </ol>
      <div className="mt-1 flex flex-wrap gap-2">
        <button type="button" className="kh-control" disabled={full} onClick={() => files.current?.click()}>
          Add more images
        </button>
        <button type="button" className="kh-control" disabled={full} onClick={() => folder.current?.click()}>
          Add a folder
        </button>
        <button type="button" className="kh-control" onClick={() => clearList()}>
          Clear list
        </button>
      </div>
      <p className="mt-1 text-xs opacity-70">{listLine(list.length, perRun)}</p>
      {cost && <p className="text-xs opacity-70">{cost}</p>}
      <input
        ref={files}
        type="file"
        accept="image/*"
        multiple
        hidden
        onChange={(event) => {
          void pickedForSource(event.currentTarget.files);
          event.currentTarget.value = "";
        }}
      />
      <input
        ref={folder}
        type="file"
        multiple
        hidden
        {...{ webkitdirectory: "" }}
        onChange={(event) => {
          void pickedForSource(event.currentTarget.files, true);
          event.currentTarget.value = "";
        }}
      />
    </section>
  );
}
