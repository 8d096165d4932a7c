// LM Studio's own models folder, as far as Velto AI can tell.
import { useEffect, useState } from "react";
import { backendCall } from "../../../bridge/backend";

interface LmStudioDir {
  installed: boolean;
  path: string | null;
}

export function LmStudioFolder() {
  const [dir, setDir] = useState<LmStudioDir | null>(null);
  useEffect(() => {
    let alive = true;
    backendCall("lmstudio_model_dir")
      .then((answer) => ({
        installed: answer?.installed === true,
        path: typeof answer?.path === "string" && answer.path ? answer.path : null,
      }))
      .catch(() => ({ installed: false, path: null }))
      .then((found) => alive && setDir(found));
    return () => {
      alive = false;
    };
  }, []);
  if (!dir) return null;
  return (
    <div className="space-y-1">
      <div className="font-medium">LM Studio folder</div>
      {dir.path && <div className="break-all font-mono text-xs">{dir.path}</div>}
      <p className="text-xs opacity-70">
        {dir.installed
          ? "LM Studio manages this folder. Velto AI reads it through LM Studio when LM Studio is your chat provider."
          : "LM Studio is not installed."}
      </p>
    </div>
  );
}
