// One node pack: its name and marks, origin and git facts, "Update" and the
// two-click "Remove".
import { useEffect, useRef, useState } from "react";
import { packUpdateRefusal, type NodePack } from "../../../comfy/node_packs";
import { NodePackIcon } from "../../../comfy/pack_icons";
import { BUTTON_CLASS } from "../storage/FolderField";
import { packGitFacts, packMarks } from "./pack_texts";

export const REMOVE_ARM_MS = 3000;

export function PackRow({ pack, busy, onUpdate, onRemove }: { pack: NodePack; busy: boolean; onUpdate: () => void; onRemove: () => void }) {
  const [armed, setArmed] = useState(false);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  useEffect(() => () => void (timer.current !== null && clearTimeout(timer.current)), []);
  const refusal = packUpdateRefusal(pack);
  const facts = packGitFacts(pack);

  const remove = () => {
    if (timer.current !== null) clearTimeout(timer.current);
    timer.current = null;
    if (armed) {
      setArmed(false);
      onRemove();
      return;
    }
    setArmed(true);
    timer.current = setTimeout(() => setArmed(false), REMOVE_ARM_MS);
  };

  return (
    <li className="flex items-start gap-2 py-1" data-kh-pack={pack.folder}>
      <div className="min-w-0 flex-1">
        <div className="flex flex-wrap items-center gap-1">
          <NodePackIcon size={14} className="shrink-0 opacity-70" />
          <span className="font-medium">{pack.name}</span>
          {packMarks(pack).map((mark) => (
            <span key={mark} className="rounded bg-neutral-500/20 px-1 text-[10px] uppercase">
              {mark}
            </span>
          ))}
        </div>
        {pack.origin && <div className="break-all text-xs opacity-70">{pack.origin}</div>}
        {facts && <div className="text-xs opacity-60">{facts}</div>}
      </div>
      <button
        type="button"
        className={BUTTON_CLASS}
        disabled={busy || refusal !== null}
        title={refusal ?? "Pull the newest version and install its requirements"}
        onClick={onUpdate}
      >
        Update
      </button>
      <button type="button" className={BUTTON_CLASS} disabled={busy} title={armed ? "Click again to move it to the trash" : undefined} onClick={remove}>
        {armed ? "Confirm" : "Remove"}
      </button>
    </li>
  );
}
