// The chat send pipeline: the rules a turn follows from the composer to the
// stored answer.
export * from "./answer_stream";
export * from "./attachment_budget";
export * from "./cloud_addendum";
export * from "./frame_writer";
export * from "./local_files_hint";
export * from "./overflow_budget";
export * from "./prompt_parts";
export * from "./turn_texts";
export * from "./hand_offs";
export * from "./in_flight";
export { runPlainTurn, fitAttachments, newChatPersona, type TurnHooks, type PlainTurnResult } from "./plain_turn";
export type { TurnInput } from "./turn_input";
export { runGroupTurn, NO_GROUP_MEMBER_TEXT } from "./group_turn";
export { sendMessage, regenerateMessage, editAndResend, stopGeneration, modelMismatchesMode } from "./send_message";
export { useChat, type UseChat } from "./use_chat";
