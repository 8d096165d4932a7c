// The account's content policy as the whole interface shares it: one request
// for every caller, the answer kept until the user changes, and listeners
// (the cloud media views) told whenever it changes.
import { useEffect, useState } from "react";
import { onCloudUserChange } from "../stores/cloud_account_store";
import { getContentPolicy, type ContentPolicy } from "./jobs";

let cached: ContentPolicy | null = null;
let pending: Promise<ContentPolicy> | null = null;
// Rises when the user changes, so an answer for the previous user is not kept.
let generation = 0;
const listeners = new Set<(policy: ContentPolicy) => void>();

function publish(policy: ContentPolicy): void {
  cached = policy;
  for (const listener of [...listeners]) {
    try {
      listener(policy);
    } catch {
      // one listener's fault does not stop the others
    }
  }
}

export const contentPolicyCache = {
  /** The cached policy, else one shared request; a failed request answers "soft" and caches nothing. */
  get(): Promise<ContentPolicy> {
    if (cached) return Promise.resolve(cached);
    if (!pending) {
      const asked = generation;
      pending = getContentPolicy()
        .then(
          (record) => {
            if (asked === generation) publish(record.policy);
            return record.policy;
          },
          (): ContentPolicy => "soft",
        )
        .finally(() => {
          if (asked === generation) pending = null;
        });
    }
    return pending;
  },
  current(): ContentPolicy | null {
    return cached;
  },
  set(policy: ContentPolicy): void {
    publish(policy);
  },
  subscribe(listener: (policy: ContentPolicy) => void): () => void {
    listeners.add(listener);
    return () => listeners.delete(listener);
  },
};

onCloudUserChange(() => {
  generation += 1;
  cached = null;
  pending = null;
});

/** The shared policy for a view: the cached one or "soft" at first, then every change. */
export function useContentPolicy(): ContentPolicy {
  const [policy, setPolicy] = useState<ContentPolicy>(() => cached ?? "soft");
  useEffect(() => {
    const unsubscribe = contentPolicyCache.subscribe(setPolicy);
    let live = true;
    void contentPolicyCache.get().then((answer) => {
      if (live) setPolicy(answer);
    });
    return () => {
      live = false;
      unsubscribe();
    };
  }, []);
  return policy;
}
