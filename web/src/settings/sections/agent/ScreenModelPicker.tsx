// "Model that looks at the screen": the chat model or one of the candidates,
// with the tags and the hint that say how well each fits this machine.
import { useEffect, useMemo, useState } from "react";
import { backendCall } from "../../../bridge/backend";
import { useComputerUseStore } from "../../../computer/computer_store";
import { modelSeesScreen, screenModelCandidates, screenModelFamily, screenModelLabel } from "../../../computer/screen_models";
import { useModelStore } from "../../../models/model_store";
import {
  CLOUD_SCREEN_MODEL_HINT,
  SCREEN_MODEL_BETA,
  chatModelScreenHint,
  needsBigCard,
  screenModelFitText,
  type ScreenSight,
} from "./agent_rules";
import { useGraphicsMemory } from "../../../comfy/graphics_memory";

const SAME_AS_CHAT = "";

async function windowTreeAvailable(): Promise<boolean> {
  try {
    const status = (await backendCall("computer_status")) as { ok?: unknown; treeAvailable?: unknown } | null;
    return status?.ok === true && status.treeAvailable === true;
  } catch {
    // Without computer_status there is no window tree to read.
    return false;
  }
}

/** Whether the active chat model sees the screen; null while the test runs. */
function useScreenSight(modelKey: string | null, entry: unknown): ScreenSight {
  const [sight, setSight] = useState<ScreenSight>(null);
  useEffect(() => {
    setSight(null);
    if (!modelKey) return;
    let alive = true;
    void Promise.all([modelSeesScreen(modelKey), windowTreeAvailable()]).then(([sees, treeAvailable]) => {
      if (alive) setSight({ sees, treeAvailable });
    });
    return () => {
      alive = false;
    };
  }, [modelKey, entry]);
  return sight;
}

export function ScreenModelPicker() {
  const models = useModelStore((state) => state.models);
  const active = useModelStore((state) => state.activeModel);
  const executor = useComputerUseStore((state) => state.executorModel);
  const setExecutor = useComputerUseStore((state) => state.setExecutorModel);
  const graphicsGb = useGraphicsMemory();
  const candidates = useMemo(() => screenModelCandidates(models), [models]);
  const activeRecord = models.find((model) => model.name === active) ?? null;
  const sight = useScreenSight(active, activeRecord);

  const fit = screenModelFitText(graphicsGb);
  const bigCard = needsBigCard(graphicsGb);
  const local = candidates.filter((candidate) => candidate.where === "local");
  const cloud = candidates.filter((candidate) => candidate.where === "cloud");
  const chosen = executor && executor !== active ? candidates.find((candidate) => candidate.name === executor) ?? null : null;

  let hint: string;
  if (executor && executor !== active) {
    hint = chosen?.where === "cloud" ? CLOUD_SCREEN_MODEL_HINT : fit;
    if (screenModelFamily(executor) === "holo") hint = `${hint} ${SCREEN_MODEL_BETA}`;
  } else {
    const name = active ? (activeRecord ? screenModelLabel(activeRecord) : active) : null;
    hint = chatModelScreenHint(name, sight, !!active && screenModelFamily(active) === "holo");
  }

  const option = (candidate: (typeof candidates)[number]) => {
    const tags: string[] = [];
    const tips: string[] = [];
    if (candidate.where === "local" && candidate.name !== active) {
      tips.push(fit);
      if (bigCard) tags.push("16 GB+");
    }
    if (screenModelFamily(candidate.name) === "holo") {
      tags.push("Beta");
      tips.push(SCREEN_MODEL_BETA);
    }
    return (
      <option key={candidate.name} value={candidate.name} title={tips.join(" ") || undefined} data-tags={tags.join(",")}>
        {[candidate.label, ...tags].join(" · ")}
      </option>
    );
  };

  // A stored choice that is no longer a candidate still shows as chosen.
  const stray = executor && !candidates.some((candidate) => candidate.name === executor) ? executor : null;
  return (
    <label className="block space-y-1">
      <span className="font-medium">Model that looks at the screen</span>
      <select
        className="w-full rounded-md border border-white/10 bg-transparent px-2 py-1"
        aria-label="Model that looks at the screen"
        value={executor ?? SAME_AS_CHAT}
        onChange={(event) => setExecutor(event.target.value || null)}
      >
        <option value={SAME_AS_CHAT}>Same as the chat model</option>
        {local.length > 0 && <optgroup label="On this computer">{local.map(option)}</optgroup>}
        {cloud.length > 0 && <optgroup label="Velto Cloud">{cloud.map(option)}</optgroup>}
        {stray && <option value={stray}>{stray}</option>}
      </select>
      <span className="block text-xs opacity-70" data-screen-hint>
        {hint}
      </span>
    </label>
  );
}
