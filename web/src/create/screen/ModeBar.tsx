// The row of round mode buttons. A mode that cannot run on this lane carries
// a small cloud mark and opens the cloud teaser instead of switching.
import { Cloud } from "lucide-react";
import { useShallow } from "zustand/react/shallow";
import { useSettingsStore } from "../../stores/settings_store";
import { useUiStore } from "../../stores/ui_store";
import { useCreateStore } from "../create_store";
import { modeCannotRun, modesOffered } from "../modes";
import { cloudTeasersOn } from "../presentation/cloud_teaser";
import { laneFacts } from "./lane_facts";

export function ModeBar() {
  const lists = useCreateStore(
    useShallow((s) => ({
      backend: s.backend,
      videoModelList: s.videoModelList,
      imageModelList: s.imageModelList,
      mlxUpscale: s.mlxUpscale,
      audioModelList: s.audioModelList,
      motionModelList: s.motionModelList,
      lipsyncModelList: s.lipsyncModelList,
    })),
  );
  const intent = useCreateStore((s) => s.intent);
  const setIntent = useCreateStore((s) => s.setIntent);
  const settings = useSettingsStore((s) => s.settings);
  const teasers = cloudTeasersOn(settings);
  const lane = laneFacts(lists);
  const modes = modesOffered(lane, teasers);
  return (
    <nav aria-label="Create modes" className="flex flex-wrap justify-center gap-2 px-4 pt-3">
      {modes.map((mode) => {
        const teaser = modeCannotRun(mode.id, lane);
        const Icon = mode.icon;
        const active = mode.id === intent && !teaser;
        return (
          <button
            key={mode.id}
            type="button"
            data-mode={mode.id}
            aria-pressed={active}
            title={teaser ? `${mode.label}, runs on Velto Cloud` : mode.label}
            onClick={() => (teaser ? useUiStore.getState().setCloudTeaser(mode.id) : setIntent(mode.id))}
            className={`relative flex w-16 flex-col items-center gap-1 rounded-full px-2 py-2 text-xs ${
              active ? "bg-[var(--accent,#6366f1)] text-white" : "bg-black/5 hover:bg-black/10 dark:bg-white/5 dark:hover:bg-white/10"
            }`}
          >
            <Icon size={18} aria-hidden />
            <span>{mode.short}</span>
            {teaser && <Cloud data-cloud-mark size={12} aria-label="Velto Cloud" className="absolute right-1 top-1 opacity-80" />}
          </button>
        );
      })}
    </nav>
  );
}
