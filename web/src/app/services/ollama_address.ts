// Keeps the Ollama address in step between the backend ("config.json"), the
// Ollama client and the Ollama provider.
import { backendCall } from "../../bridge/backend";
import { setOllamaBase } from "../../backends/ollama/address";
import { useProviderStore } from "../../providers";
import { whenShell } from "./when_shell";

function afterProviderHydration(run: () => void): () => void {
  const persist = useProviderStore.persist;
  if (!persist || persist.hasHydrated()) {
    run();
    return () => {};
  }
  return persist.onFinishHydration(() => run());
}

function ollamaBaseUrl(): string {
  return useProviderStore.getState().providers.ollama?.baseUrl ?? "";
}

// Every later change of the provider's address goes to the client and the
// backend.
function followProvider(): () => void {
  return useProviderStore.subscribe((state, previous) => {
    const next = state.providers.ollama?.baseUrl ?? "";
    if (next === (previous.providers.ollama?.baseUrl ?? "")) return;
    setOllamaBase(next);
    backendCall("set_ollama_host", { host: next }).catch(() => {});
  });
}

export function startOllamaAddressSync(): () => void {
  let unsubscribe: (() => void) | null = null;
  let cancelled = false;
  const cleanups: (() => void)[] = [];
  const subscribe = () => {
    if (!cancelled && !unsubscribe) unsubscribe = followProvider();
  };
  cleanups.push(whenShell(
    () => {
      const stopHydration = afterProviderHydration(() => {
        backendCall("get_ollama_host")
          .then((answer) => {
            if (cancelled) return;
            const base = typeof answer?.base === "string" ? answer.base.trim() : "";
            if (!base) return;
            setOllamaBase(base);
            if (base !== ollamaBaseUrl()) useProviderStore.getState().setProviderConfig("ollama", { baseUrl: base });
          })
          .catch(() => {})
          .finally(subscribe);
      });
      cleanups.push(stopHydration);
    },
    subscribe,
  ));
  return () => {
    cancelled = true;
    for (const cleanup of cleanups) cleanup();
    unsubscribe?.();
  };
}
