// The context length an Ollama /api/show answer gives for a model: from the
// model's metadata, else from its num_ctx parameter.
const positive = (value: unknown): number | undefined => (typeof value === "number" && Number.isFinite(value) && value > 0 ? value : undefined);

/** The context length in an /api/show answer, or undefined. */
export function contextFromShow(show: unknown): number | undefined {
  if (!show || typeof show !== "object") return undefined;
  const record = show as { model_info?: Record<string, unknown>; parameters?: unknown };
  const info = record.model_info ?? {};
  const general = positive(info["general.context_length"]);
  if (general) return general;
  for (const [key, value] of Object.entries(info)) {
    if (key.endsWith(".context_length") && positive(value)) return value as number;
  }
  const parameters = record.parameters;
  if (parameters && typeof parameters === "object") return positive((parameters as Record<string, unknown>).num_ctx);
  if (typeof parameters === "string") {
    const match = /(?:^|\n)\s*num_ctx\s+(\d+)/.exec(parameters);
    if (match) return positive(Number(match[1]));
  }
  return undefined;
}
