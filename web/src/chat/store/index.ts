// The conversation store: conversations with their messages, versions,
// group chats, personas and sampling, and their persistence.
export * from "./types";
