// Per-conversation abort chains. Several parties may need Stop to reach them
// during one conversation's run (the run itself, nested runs, whatever the run
// registry already held); the chain's combined aborter, registered in the run
// registry, calls every link in order.
import { logger } from "../../bridge/logger";
import { useRunStore } from "../../runs/run_store";

interface AbortLink {
  identity: string;
  abort: () => void;
  // Taken over from the run registry rather than added by a lane run.
  adopted: boolean;
}

interface AbortChain {
  links: AbortLink[];
  combined: () => void;
}

const chains = new Map<string, AbortChain>();
let adoptedCount = 0;

function heldAborter(conversationId: string): (() => void) | undefined {
  return useRunStore.getState().aborters[conversationId];
}

function adoptedLink(abort: () => void): AbortLink {
  adoptedCount += 1;
  return { identity: `adopted-${adoptedCount}`, abort, adopted: true };
}

function newChain(conversationId: string): AbortChain {
  const chain: AbortChain = {
    links: [],
    combined: () => {
      for (const link of [...chain.links]) {
        try {
          link.abort();
        } catch (error) {
          logger.warn(
            `[run-slot] a link in the abort chain for ${conversationId} threw while aborting. Calling the rest anyway.`,
            { error },
          );
        }
      }
    },
  };
  return chain;
}

// When the registry now holds an aborter other than the chain's own, that
// aborter takes the place of the link adopted from the registry before it;
// the links lane runs added are never replaced, so Stop keeps reaching them.
function adoptRegistryAborter(conversationId: string, chain: AbortChain): void {
  const held = heldAborter(conversationId);
  if (held === chain.combined) return;
  let lastAdopted = -1;
  for (let i = chain.links.length - 1; i >= 0; i--) {
    if (chain.links[i].adopted) {
      lastAdopted = i;
      break;
    }
  }
  if (lastAdopted >= 0) {
    if (held) chain.links[lastAdopted] = adoptedLink(held);
    else chain.links.splice(lastAdopted, 1);
  } else if (held) {
    chain.links.push(adoptedLink(held));
  }
}

export function addAbortLink(conversationId: string, identity: string, abort: () => void): void {
  let chain = chains.get(conversationId);
  if (!chain) {
    chain = newChain(conversationId);
    const held = heldAborter(conversationId);
    if (held) chain.links.push(adoptedLink(held));
    chains.set(conversationId, chain);
  } else {
    adoptRegistryAborter(conversationId, chain);
  }
  chain.links.push({ identity, abort, adopted: false });
  useRunStore.getState().registerAborter(conversationId, chain.combined);
}

export function removeAbortLink(conversationId: string, identity: string): void {
  const chain = chains.get(conversationId);
  if (!chain) return;
  chain.links = chain.links.filter((link) => link.identity !== identity);
  const registry = useRunStore.getState();
  if (chain.links.length === 0) {
    chains.delete(conversationId);
    if (registry.aborters[conversationId] === chain.combined) registry.clearAborter(conversationId);
    return;
  }
  adoptRegistryAborter(conversationId, chain);
  registry.registerAborter(conversationId, chain.combined);
}

export function resetAbortChainsForTests(): void {
  chains.clear();
}
