// Requests for a number of agents in the user's message ("drei Agenten",
// "4 qwen3 agents"), the model they name, and the directive for the model.

export const MAX_EXPLICIT_FANOUT = 12;

export interface FanoutRequest {
  count: number;
  modelPhrase: string;
  clamped: boolean;
}

const NUMBER_WORDS: Record<string, number> = {
  ein: 1,
  eine: 1,
  einen: 1,
  one: 1,
  zwei: 2,
  two: 2,
  drei: 3,
  three: 3,
  vier: 4,
  four: 4,
  fuenf: 5,
  fünf: 5,
  five: 5,
  sechs: 6,
  six: 6,
  sieben: 7,
  seven: 7,
  acht: 8,
  eight: 8,
  neun: 9,
  nine: 9,
  zehn: 10,
  ten: 10,
};

const COUNT = `(\\d{1,3}|${Object.keys(NUMBER_WORDS).sort((a, b) => b.length - a.length).join("|")})`;
const FANOUT = new RegExp(`(?<![\\p{L}\\d])${COUNT}((?:\\s+[\\p{L}\\d.:/-]+){0,4}?)\\s+(?:sub-?)?agent(?:en|s|:innen)?(?![\\p{L}\\d])`, "iu");

export function parseFanoutRequest(text: string): FanoutRequest | null {
  const match = FANOUT.exec(text);
  if (!match) return null;
  const word = match[1].toLowerCase();
  const count = /^\d+$/.test(word) ? Number(word) : NUMBER_WORDS[word];
  if (!count || count < 1) return null;
  return { count: Math.min(count, MAX_EXPLICIT_FANOUT), modelPhrase: match[2].trim(), clamped: count > MAX_EXPLICIT_FANOUT };
}

export interface ModelNames {
  name: string;
  model?: string;
  displayName?: string;
}

const squash = (text: string) => text.toLowerCase().replace(/[^a-z0-9]/g, "");

export function resolveRequestedModel<M extends ModelNames>(phrase: string, models: readonly M[]): M | null {
  const wanted = squash(phrase);
  if (!wanted) return null;
  const namesOf = (m: M) => [m.name, m.model, m.displayName].filter((n): n is string => !!n).map(squash).filter(Boolean);
  return (
    models.find((m) => namesOf(m).some((n) => n === wanted)) ??
    models.find((m) => namesOf(m).some((n) => n.includes(wanted))) ??
    models.find((m) => namesOf(m).some((n) => wanted.includes(n))) ??
    null
  );
}

export function unresolvedModelNote(phrase: string, installed: readonly string[]): string {
  return `The model "${phrase}" is not installed here, so do NOT start the agents yet. Tell the user it is missing and name what is installed instead (${installed.slice(0, 6).join(", ")}), then ask which one to use.`;
}

export function fanoutDirective(request: FanoutRequest, resolvedModel: string | null, installed: readonly string[]): string {
  const n = request.count;
  let text = `The user asked for exactly ${n} background agent(s). Make ${n} separate delegate_task calls in ONE turn, each with background: true and a distinct, self-contained goal covering a different part of the work.`;
  if (resolvedModel) text += ` Pass model: "${resolvedModel}" on every one of those calls.`;
  else if (request.modelPhrase) text += ` ${unresolvedModelNote(request.modelPhrase, installed)}`;
  if (request.clamped) text += ` They asked for more than ${MAX_EXPLICIT_FANOUT}; ${n} is the most that run at once here. Say so in your answer.`;
  return text;
}
