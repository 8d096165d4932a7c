// How the usage block writes its figures.
const NUMBER_FORMAT = new Intl.NumberFormat("en-US");

export function formatCount(value: number): string {
  return NUMBER_FORMAT.format(value);
}

/** "just now" under a minute, then rounded minutes, hours or days. */
export function agoText(thenMs: number, nowMs: number): string {
  const seconds = Math.max(0, (nowMs - thenMs) / 1000);
  if (seconds < 60) return "just now";
  const minutes = Math.round(seconds / 60);
  if (minutes < 60) return `${minutes} min ago`;
  const hours = Math.round(minutes / 60);
  if (hours < 24) return `${hours} h ago`;
  return `${Math.round(hours / 24)} d ago`;
}

export function withoutCountsText(count: number): string {
  const answers = count === 1 ? "1 answer" : `${formatCount(count)} answers`;
  return `${answers} came without token counts from the model server, so the totals above leave them out.`;
}

export interface LocalApiUsage {
  since: number;
  requests: number;
  failed: number;
  active: number;
  promptTokens: number;
  completionTokens: number;
  withoutCounts: number;
  lastModel: string | null;
  lastAt: number | null;
}

function count(value: unknown): number {
  return typeof value === "number" && Number.isFinite(value) && value >= 0 ? value : 0;
}

/** The usage object, or null when the answer says the API is not running. */
export function readUsage(answer: unknown): LocalApiUsage | null {
  if (!answer || typeof answer !== "object") return null;
  const record = answer as Record<string, unknown>;
  if (record.running === false) return null;
  return {
    since: count(record.since),
    requests: count(record.requests),
    failed: count(record.failed),
    active: count(record.active),
    promptTokens: count(record.promptTokens),
    completionTokens: count(record.completionTokens),
    withoutCounts: count(record.withoutCounts),
    lastModel: typeof record.lastModel === "string" ? record.lastModel : null,
    lastAt: typeof record.lastAt === "number" ? record.lastAt : null,
  };
}

/** The example call as four lines. */
export function curlExample(baseUrl: string, token: string): string {
  const body = JSON.stringify({ model: "ollama/smollm2:135m", messages: [{ role: "user", content: "hallo" }] });
  return [
    `curl ${baseUrl}/chat/completions \\`,
    `  -H "Authorization: Bearer ${token}" \\`,
    `  -H "Content-Type: application/json" \\`,
    `  -d '${body}'`,
  ].join("\n");
}

export function baseUrlFor(port: number, lan: boolean): string {
  return lan ? `http://<this-machine-IP>:${port}/v1` : `http://127.0.0.1:${port}/v1`;
}
