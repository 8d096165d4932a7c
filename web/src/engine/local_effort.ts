// Reasoning effort on local servers: reading the server's facts, the levels
// each server kind takes, the notes shown without levels, and the request
// form each kind expects.
export type LocalServerKind = "engine" | "llamacpp" | "kobold" | "lmstudio" | "unknown";
export type LocalEffortLevel = "low" | "medium" | "high" | "max";

const LMS_LEVELS = ["low", "medium", "high"] as const;

function isRecord(value: unknown): value is Record<string, unknown> {
  return Boolean(value) && typeof value === "object" && !Array.isArray(value);
}

function chatTemplateOf(props: unknown): string {
  if (!isRecord(props)) return "";
  if (typeof props.chat_template === "string") return props.chat_template;
  const settings = props.default_generation_settings;
  if (isRecord(settings) && typeof settings.chat_template === "string") return settings.chat_template;
  return "";
}

function lmsModelEntry(list: unknown, model: string): Record<string, unknown> | null {
  if (!isRecord(list) || !Array.isArray(list.models)) return null;
  for (const item of list.models) {
    if (!isRecord(item)) continue;
    if (item.key === model) return item;
    const instances = item.loaded_instances;
    if (Array.isArray(instances) && instances.some((instance) => isRecord(instance) && instance.id === model)) return item;
  }
  return null;
}

export const localEffortFacts = {
  isKoboldVersion(answer: unknown): boolean {
    return isRecord(answer) && answer.result === "KoboldCpp";
  },
  isLmStudioV1Models(answer: unknown): boolean {
    return isRecord(answer) && Array.isArray(answer.models);
  },
  hasChatTemplate(props: unknown): boolean {
    return chatTemplateOf(props) !== "";
  },
  templateTakesEffort(props: unknown): boolean {
    return chatTemplateOf(props).includes("reasoning_effort");
  },
  // The effort levels LM Studio lists for a model (low, medium, high only).
  lmStudioLevels(list: unknown, model: string): LocalEffortLevel[] {
    const entry = lmsModelEntry(list, model);
    const capabilities = entry && isRecord(entry.capabilities) ? entry.capabilities : null;
    const reasoning = capabilities && isRecord(capabilities.reasoning) ? capabilities.reasoning : null;
    const options = reasoning && Array.isArray(reasoning.allowed_options) ? reasoning.allowed_options : [];
    return LMS_LEVELS.filter((level) => options.includes(level));
  },
  NOTE_LMSTUDIO: "LM Studio lists no effort levels for this model.",
  NOTE_TEMPLATE: "The chat template of this model has no effort setting.",
  NOTE_BACKEND: "This backend does not take effort levels.",
  KOBOLD_LEVELS: ["low", "medium", "high", "max"] as readonly LocalEffortLevel[],
  LLAMACPP_LEVELS: ["low", "medium", "high"] as readonly LocalEffortLevel[],
  ENGINE_LEVELS: ["low", "medium", "high"] as readonly LocalEffortLevel[],
};

const DEFAULT_ENGINE_BUDGET: Record<string, number> = { low: 1024, medium: 4096 };

// Puts the body's reasoning effort into the form the server kind takes.
export function applyLocalEffort(body: Record<string, unknown>, kind: string, thinkingBudget?: number | null): Record<string, unknown> {
  const effort = body.reasoning_effort;
  if (typeof effort !== "string" || effort === "none" || effort === "minimal") return body;
  const kwargs = () => {
    const existing = isRecord(body.chat_template_kwargs) ? body.chat_template_kwargs : {};
    body.chat_template_kwargs = { ...existing };
    return body.chat_template_kwargs as Record<string, unknown>;
  };
  if (kind === "engine") {
    kwargs().reasoning_effort = effort === "max" ? "high" : effort;
    const budgetSet = typeof thinkingBudget === "number" && thinkingBudget > 0;
    if (!budgetSet && DEFAULT_ENGINE_BUDGET[effort] !== undefined) body.thinking_budget_tokens = DEFAULT_ENGINE_BUDGET[effort];
  } else if (kind === "llamacpp") {
    kwargs().reasoning_effort = effort;
  } else if (kind === "kobold") {
    if (effort === "max") delete body.reasoning_effort;
  }
  return body;
}
