// The shared embedding-lane watch as a React hook: subscribed only while the
// mode is cloud (local mode needs no lane).
import { useEffect, useState } from "react";
import { useSettingsStore } from "../stores/settings_store";
import { docsAvailability, setLaneWatchModel, subscribeEmbeddingLane, cachedEmbeddingLane, type DocsAvailability, type EmbeddingLane } from "./embedding_lane";
import { useRagStore } from "./rag_store";

setLaneWatchModel(() => useRagStore.getState().embeddingModel || "nomic-embed-text");

export function useEmbeddingLane(cloudMode: boolean): EmbeddingLane | null {
  const [lane, setLane] = useState<EmbeddingLane | null>(() => (cloudMode ? cachedEmbeddingLane() : null));
  useEffect(() => {
    if (!cloudMode) {
      setLane(null);
      return;
    }
    return subscribeEmbeddingLane(setLane);
  }, [cloudMode]);
  return lane;
}

export function useDocsAvailability(): DocsAvailability {
  const cloudMode = useSettingsStore((state) => state.settings.appMode === "cloud");
  const lane = useEmbeddingLane(cloudMode);
  return docsAvailability(cloudMode, lane);
}
