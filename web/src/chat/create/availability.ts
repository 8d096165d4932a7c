// Whether Create can be used with a chat's model, the reason when not, and
// the note the system prompt gets.

export const PICK_MODEL_TEXT = "Pick a model first.";
export const NO_TOOLS_TEXT = "This model cannot call tools. Pick another one to use Create.";
export const NOT_AVAILABLE_TEXT = "Not available with this model.";
export const MIN_CREATE_WINDOW = 9132;

export type CreateAvailability = { shown: false } | { shown: true; available: true } | { shown: true; available: false; reason: string };

export interface CreateModelFacts {
  cloudMode: boolean;
  cloudAccess: boolean;
  model?: { name: string; canCallTools: boolean; cloud: boolean; createInChat: boolean; contextWindow?: number } | null;
}

export function smallWindowText(name: string, window?: number): string {
  const size = window && window > 0 ? ` (${Math.round(window / 1000)}k)` : "";
  return `${name} has too small a context window${size} for Create. Pick a larger model to use it.`;
}

export function createAvailability({ cloudMode, cloudAccess, model }: CreateModelFacts): CreateAvailability {
  if (!cloudMode || !cloudAccess) return { shown: false };
  if (!model) return { shown: true, available: false, reason: PICK_MODEL_TEXT };
  if (!model.canCallTools) return { shown: true, available: false, reason: NO_TOOLS_TEXT };
  if (!model.cloud || !model.createInChat) return { shown: true, available: false, reason: NOT_AVAILABLE_TEXT };
  const window = model.contextWindow;
  if (window !== undefined && window < MIN_CREATE_WINDOW) {
    return { shown: true, available: false, reason: smallWindowText(model.name, window) };
  }
  return { shown: true, available: true };
}

export function createOn(enabled: boolean, group: boolean, availability: CreateAvailability): boolean {
  return enabled && !group && availability.shown && availability.available;
}

export const CREATE_ON_NOTE =
  "Create is on: you can make images, clips, music and voice for the customer with the tools create_options and create_order. If the request is unclear or an input is missing, ask first. If it is clear, do not ask which model or setting to use: the defaults are fine and the order card is the question. Call create_options before create_order, and tell the customer the price create_order returns. An order exists only once create_order says it is waiting; never describe one it did not return. Use only handles that create_options or an earlier result gave you; never invent one. Nothing runs until the customer approves the order, so never say something is being made or is ready before that. If the customer is just talking, just talk.";
export const CREATE_UNQUALIFIED_NOTE =
  "You cannot make images, clips, music or voice in this chat; if the customer asks for them, tell them to pick another model and switch on Create under Plugins.";
export const CREATE_OFF_QUALIFIED_NOTE =
  "If the customer is asking you to make or edit an image, clip, music or voice: you cannot do that in this chat right now, so do not pretend to. Tell them in their language to switch on Create under Plugins and ask again; then you can make it here. Otherwise ignore this note.";
export const CREATE_OFF_UNQUALIFIED_NOTE =
  "If the customer is asking you to make or edit an image, clip, music or voice: you cannot do that in this chat, and Create does not work with this model, so do not pretend to. Tell them in their language to pick another model first and then switch on Create under Plugins. Otherwise ignore this note.";

/** The system prompt's Create note for a turn, or null for none. */
export function createNote(enabled: boolean, qualifies: boolean, asksForMedia: boolean): string | null {
  if (enabled) return qualifies ? CREATE_ON_NOTE : CREATE_UNQUALIFIED_NOTE;
  if (!asksForMedia) return null;
  return qualifies ? CREATE_OFF_QUALIFIED_NOTE : CREATE_OFF_UNQUALIFIED_NOTE;
}
