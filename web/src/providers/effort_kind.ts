// Which reasoning-effort form a provider's server takes, its levels for a
// model and the note shown when there are none.
import { localEffortFacts, type LocalEffortLevel, type LocalServerKind } from "../engine/local_effort";
import { isLanBackend } from "./context_window";
import type { AnyProviderConfig } from "./provider_types";
import { getServerFacts, type ServerFacts } from "./server_facts";

export async function localEffortKind(config: AnyProviderConfig, headers?: Record<string, string>): Promise<LocalServerKind> {
  if (config.id === "openai" && !("entryId" in config) && config.managed) return "engine";
  if (config.id === "re-durer" || !isLanBackend(config)) return "unknown";
  return effortKindFromFacts(await getServerFacts(config.baseUrl, headers));
}

export function effortKindFromFacts(facts: ServerFacts): LocalServerKind {
  if (localEffortFacts.isKoboldVersion(facts.koboldVersion)) return "kobold";
  if (localEffortFacts.isLmStudioV1Models(facts.lmsV1Models)) return "lmstudio";
  if (localEffortFacts.templateTakesEffort(facts.props)) return "llamacpp";
  return "unknown";
}

export interface EffortLevels {
  levels: LocalEffortLevel[];
  note?: string;
}

export function effortLevelsFor(kind: LocalServerKind, facts: ServerFacts | null, modelId: string): EffortLevels {
  let levels: readonly LocalEffortLevel[] = [];
  if (kind === "kobold") levels = localEffortFacts.KOBOLD_LEVELS;
  else if (kind === "llamacpp") levels = localEffortFacts.LLAMACPP_LEVELS;
  else if (kind === "engine") levels = localEffortFacts.ENGINE_LEVELS;
  else if (kind === "lmstudio" && facts) levels = localEffortFacts.lmStudioLevels(facts.lmsV1Models, modelId);
  if (levels.length > 0) return { levels: [...levels] };
  if (kind === "lmstudio") return { levels: [], note: localEffortFacts.NOTE_LMSTUDIO };
  if (facts && localEffortFacts.hasChatTemplate(facts.props)) return { levels: [], note: localEffortFacts.NOTE_TEMPLATE };
  return { levels: [], note: localEffortFacts.NOTE_BACKEND };
}
