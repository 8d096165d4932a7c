// Group chats: several models (at most four) answer in one conversation,
// each optionally speaking as a persona. This module names the participants,
// tells who spoke each message, builds the history and system text one
// participant receives, and cuts a reply where it starts speaking for another.
import type { Conversation, Message } from "./types";

export const MAX_GROUP_MODELS = 4;

export const FORMER_GROUP_TEXT =
  "Earlier turns of this conversation were written by other participants. What they said arrives as user messages that start with a [name] tag; the assistant messages are your own earlier turns. Stay in your own role and never write their lines.";

export interface GroupPersonaLike {
  id: string;
  name: string;
  prompt: string;
}

export interface Participant {
  model: string;
  name: string;
  personaId?: string;
  personaPrompt?: string;
}

type GroupSource = Pick<Conversation, "groupModels" | "groupPersonas" | "personaId" | "personaEnabled">;

export function isGroupChat(conversation: Pick<Conversation, "groupModels"> | null | undefined): boolean {
  return (conversation?.groupModels?.length ?? 0) >= 2;
}

function personaOf(personas: readonly GroupPersonaLike[], id: string | undefined): GroupPersonaLike | undefined {
  return id ? personas.find((persona) => persona.id === id) : undefined;
}

export function groupParticipants(conversation: GroupSource, personas: readonly GroupPersonaLike[]): Participant[] {
  const models = conversation.groupModels ?? [];
  const withPersona = models.map((model) => ({ model, persona: personaOf(personas, conversation.groupPersonas?.[model]) }));
  const nameCount = new Map<string, number>();
  for (const { persona } of withPersona) if (persona) nameCount.set(persona.name, (nameCount.get(persona.name) ?? 0) + 1);
  return withPersona.map(({ model, persona }) => {
    if (!persona) return { model, name: model };
    const name = (nameCount.get(persona.name) ?? 0) > 1 ? `${persona.name} (${model})` : persona.name;
    return { model, name, personaId: persona.id, personaPrompt: persona.prompt };
  });
}

// "persona:<id>" when the persona belongs to exactly one model, else "model:<model>".
export function speakerIdentity(conversation: GroupSource, model: string, personaId: string | undefined): string {
  if (personaId) {
    const owners = (conversation.groupModels ?? []).filter((member) => conversation.groupPersonas?.[member] === personaId);
    if (owners.length === 1) return `persona:${personaId}`;
  }
  return `model:${model}`;
}

export interface Speaker {
  model: string;
  personaId?: string;
  identity: string;
}

// Who spoke an assistant message: a message marked `noGroupPersona` speaks as
// its model; else its stamped persona, the model's current persona, or the
// conversation's own persona.
export function speakerOf(conversation: GroupSource, message: Message): Speaker {
  const model = message.modelId ?? "";
  let personaId: string | undefined;
  if (!message.noGroupPersona) {
    personaId =
      message.groupPersonaId ??
      (model ? conversation.groupPersonas?.[model] : undefined) ??
      (conversation.personaEnabled ? conversation.personaId : undefined);
  }
  return { model, personaId, identity: speakerIdentity(conversation, model, personaId) };
}

export interface GroupHistoryMessage {
  role: Message["role"];
  content: string;
  images?: Message["images"];
}

function speakerName(conversation: GroupSource, message: Message, speaker: Speaker, personas: readonly GroupPersonaLike[]): string {
  if (message.groupSpeakerName) return message.groupSpeakerName;
  const participant = groupParticipants(conversation, personas).find(
    (member) => speakerIdentity(conversation, member.model, member.personaId) === speaker.identity,
  );
  if (participant) return participant.name;
  return personaOf(personas, speaker.personaId)?.name ?? (speaker.model || "assistant");
}

// The history one participant receives: system and empty messages dropped,
// the other speakers' answers turned into user messages tagged with their name.
export function groupHistoryFor(
  conversation: GroupSource & Pick<Conversation, "messages">,
  participant: Pick<Participant, "model" | "personaId">,
  personas: readonly GroupPersonaLike[],
): GroupHistoryMessage[] {
  const self = speakerIdentity(conversation, participant.model, participant.personaId);
  const out: GroupHistoryMessage[] = [];
  for (const message of conversation.messages) {
    if (message.role === "system") continue;
    const hasImages = (message.images?.length ?? 0) > 0;
    if (!message.content.trim() && !hasImages) continue;
    let entry: GroupHistoryMessage = { role: message.role, content: message.content };
    if (message.role === "assistant") {
      const speaker = speakerOf(conversation, message);
      if (speaker.identity !== self) {
        entry = { role: "user", content: `[${speakerName(conversation, message, speaker, personas)}] ${message.content}` };
      }
    }
    if (hasImages) entry.images = message.images;
    out.push(entry);
  }
  return out;
}

const quoted = (names: readonly string[]) => names.map((name) => `"${name}"`).join(", ");

// The system text of one participant, after the base prompt when one is given.
export function groupSystemText(participants: readonly Participant[], self: Participant, basePrompt = ""): string {
  const others = participants.filter((member) => member !== self && member.model !== self.model).map((member) => member.name);
  const withPersonas = participants.some((member) => member.personaId);
  const text = withPersonas
    ? `In this group conversation you are "${self.name}" and only "${self.name}". The other participants are ${quoted(others)}. What they said arrives as user messages that start with a [name] tag; the assistant messages are your own earlier turns. Stay in your own role: never speak as another participant and never write their lines. Add something new, and do not repeat what another participant already said.`
    : `You are "${self.model}", one of several AI models answering in the same group conversation with ${quoted(others)}. What the other models said arrives as user messages that start with a [model-name] tag; the assistant messages are your own earlier turns. Answer as yourself in your own voice, add something new, and do not repeat what another model already said.`;
  return basePrompt.trim() ? `${basePrompt}\n\n${text}` : text;
}

// A conversation that is no longer a group chat but whose answers came from
// several speakers.
export function isFormerGroupChat(conversation: Pick<Conversation, "groupModels" | "messages">): boolean {
  if (isGroupChat(conversation)) return false;
  return conversation.messages.some(
    (message) => message.role === "assistant" && (message.groupSpeakerName !== undefined || message.groupPersonaId !== undefined),
  );
}

// Cuts a reply before its first line that starts (after spaces, tabs or ">")
// with another participant's name in square brackets.
export function cutGroupReply(reply: string, otherNames: readonly string[]): string {
  const tags = otherNames.filter((name) => name).map((name) => `[${name}]`);
  if (tags.length === 0) return reply;
  const lines = reply.split("\n");
  let offset = 0;
  for (const line of lines) {
    const start = line.replace(/^[ \t>]+/, "");
    if (tags.some((tag) => start.startsWith(tag))) return reply.slice(0, offset).replace(/\s+$/, "");
    offset += line.length + 1;
  }
  return reply;
}

export interface GroupMember {
  model: string;
  available: boolean;
}

// Members among the listed text models take part; the others sit out.
export function groupMembers(conversation: Pick<Conversation, "groupModels">, textModels: readonly string[]): GroupMember[] {
  const listed = new Set(textModels);
  return (conversation.groupModels ?? []).map((model) => ({ model, available: listed.has(model) }));
}

export function activeGroupModels(conversation: Pick<Conversation, "groupModels">, textModels: readonly string[]): string[] {
  return groupMembers(conversation, textModels)
    .filter((member) => member.available)
    .map((member) => member.model);
}
