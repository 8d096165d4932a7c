// The active chat model as the Memory section needs it: its provider,
// whether that provider runs on this machine, and its context length.
import { useEffect, useState } from "react";
import { getModelContextLength } from "../../../chat/context/model_context_length";
import { useModelStore } from "../../../models/model_store";
import { parseModelKey } from "../../../providers/model_keys";
import { useProviderStore } from "../../../providers/provider_store";

export interface ActiveModelFacts {
  key: string;
  providerId: string;
  isLocal: boolean;
}

export function useActiveModelFacts(): ActiveModelFacts | null {
  const key = useModelStore((state) => state.activeModel);
  const providers = useProviderStore((state) => state.providers);
  const entries = useProviderStore((state) => state.openaiEntries);
  if (!key) return null;
  const { providerId, entryId } = parseModelKey(key);
  const entry = entryId ? entries.find((candidate) => candidate.entryId === entryId) : undefined;
  const config = (providers as Record<string, { isLocal?: boolean } | undefined>)[providerId];
  return { key, providerId, isLocal: entry ? entry.isLocal : config?.isLocal === true };
}

/** The model's context length; nothing until it is known or when the lookup fails. */
export function useContextLength(modelKey: string | null): number | null {
  const [length, setLength] = useState<{ key: string; value: number } | null>(null);
  useEffect(() => {
    if (!modelKey) return;
    let alive = true;
    getModelContextLength(modelKey)
      .then((value) => alive && setLength({ key: modelKey, value }))
      .catch(() => alive && setLength(null));
    return () => {
      alive = false;
    };
  }, [modelKey]);
  return length && length.key === modelKey ? length.value : null;
}
