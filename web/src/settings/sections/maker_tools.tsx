// The "Maker Tools (OpenSCAD, Blender, Arduino)" section: the maker's
// catalogue of companion programs and whether each is on this computer.
import { Check, X } from "lucide-react";
import { useEffect, useState } from "react";
import { openExternal } from "../../bridge/backend";
import { isDesktopShell } from "../../bridge/shell";
import { appInstalled, loadAppHubCatalogue, type AppHubApp } from "./app_hub";

export function MakerToolsSection() {
  const [apps, setApps] = useState<AppHubApp[] | null>(null);
  const [installed, setInstalled] = useState<Record<string, boolean>>({});
  const inShell = isDesktopShell();
  useEffect(() => {
    let live = true;
    void loadAppHubCatalogue().then((catalogue) => {
      if (!live) return;
      setApps(catalogue);
      if (!inShell) return;
      for (const app of catalogue) {
        void appInstalled(app.id).then((found) => live && setInstalled((known) => ({ ...known, [app.id]: found })));
      }
    });
    return () => {
      live = false;
    };
  }, [inShell]);

  return (
    <>
      <p className="opacity-80">
        The agent can write OpenSCAD and Blender Python files for 3D parts and scenes, and Arduino sketches for hardware. These run in their own free programs, not inside Velto AI.
      </p>
      {apps === null && <p className="opacity-70">Checking…</p>}
      {apps !== null && apps.length === 0 && <p className="opacity-70">Could not reach the catalogue.</p>}
      {apps !== null && apps.length > 0 && (
        <ul className="space-y-1">
          {apps.map((app) => {
            const found = inShell ? installed[app.id] : undefined;
            return (
              <li key={app.id} data-kh-app-hub={app.id} className="flex items-center gap-2">
                <span className="flex-1 font-medium">{app.name}</span>
                {found === true && (
                  <span className="flex items-center gap-1 text-emerald-400">
                    <Check size={14} aria-hidden="true" /> Installed
                  </span>
                )}
                {found === false && (
                  <span className="flex items-center gap-1 opacity-70">
                    <X size={14} aria-hidden="true" /> Not found
                  </span>
                )}
                {found !== true && app.site && (found === false || !inShell) && (
                  <button type="button" className="kh-control" onClick={() => void openExternal(app.site)}>
                    Install
                  </button>
                )}
              </li>
            );
          })}
        </ul>
      )}
      {!inShell && <p className="text-xs opacity-70">Install detection needs the desktop app.</p>}
    </>
  );
}
