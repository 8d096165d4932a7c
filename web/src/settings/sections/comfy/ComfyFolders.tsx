// "Folders Velto AI uses": the folder of each model kind with where that
// choice comes from, the input and output folders, and the settings ComfyUI
// has that Velto AI does not follow.
import { useEffect, useState } from "react";
import { backendCall } from "../../../bridge/backend";
import { logger } from "../../../bridge/logger";
import { folderLine, readFolderTargets, type FolderTargets } from "./comfy_rules";

export function ComfyFolders({ path, running }: { path: string; running: boolean }) {
  const [targets, setTargets] = useState<FolderTargets | null>(null);
  useEffect(() => {
    let alive = true;
    backendCall("comfy_folder_targets")
      .then((answer) => alive && setTargets(readFolderTargets(answer)))
      .catch((error) => {
        logger.warn("[comfy] folder targets not read", { error: String(error) });
        if (alive) setTargets(null);
      });
    return () => {
      alive = false;
    };
  }, [path, running]);

  if (!targets) return null;
  return (
    <div className="space-y-1 text-xs" data-kh-comfy-folders="">
      <div className="font-medium">Folders Velto AI uses</div>
      <ul className="space-y-0.5 break-all font-mono opacity-80">
        {targets.models.map((entry) => (
          <li key={entry.key}>{folderLine(entry.key, entry.dir, entry.source)}</li>
        ))}
        {targets.input && <li>{folderLine("input", targets.input)}</li>}
        {targets.output && <li>{folderLine("output", targets.output)}</li>}
      </ul>
      {targets.problems.map((problem) => (
        <p key={problem} className="text-amber-400">
          Not used: {problem}
        </p>
      ))}
    </div>
  );
}
