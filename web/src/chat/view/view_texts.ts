// The chat view's own texts.
export const VIEW_TEXTS = {
  welcomeTitle: "Welcome to Velto AI",
  welcomeLines: [
    "Chat with local models on this computer, or with cloud models through your own keys.",
    "The Studio makes images, video and 3D models from a sentence.",
    "Velto, the pixel pet, keeps you company while you work.",
  ],
  gotIt: "Got it",
  starters: [
    "Explain something tricky like I am five",
    "Help me plan my week",
    "Write a short story about a pixel pet",
    "Find the bug in my code",
  ],
  makeMedia: "Make an image or 3D model",
  playWithVelto: "Play with Velto",
  tipBefore: "Tip: type ",
  tipCode: "//velto",
  tipAfter: " to bring Velto into this chat.",
  noModelInstalled: "No model is installed yet. That is the one thing this box cannot do for you.",
  installModel: "Install a model",
  catalogueLoading: "The hosted catalogue is still loading.",
  chooseModel: "Choose a model below.",
  placeholder: "Ask Velto AI anything",
  tooManyImages: "You can attach up to five images per message.",
  extraImagesDropped: "You can attach up to five images per message. Extra images were not added.",
  preparingImages: "Preparing images…",
  visionHint: "This model can't read images. Switch to a vision model (Gemma 4, LLaVA, Qwen-VL) to use the attachment.",
  documentBelongsInDocs: "Only a summary of this document reaches the model. Add it to the chat's documents to ask about all of it.",
  unreadableFile: "This file could not be read.",
  stillReading: "Still reading the previous files. Add these again in a moment.",
  agentCommands: "Agent commands",
  think: "Think",
  thinkOn: "Thinking is on: the model reasons before it answers. Click to turn off.",
  thinkOff: "Thinking is off. Click to let the model reason before it answers.",
  effortDefault: "Reasoning effort: Default, the model decides. Click to pick a level.",
  smallModelOff:
    "Small-Model Mode: a lean profile that helps small local models (3B-8B) emit valid tool calls and remember earlier steps. Click to turn on.",
  smallModelOnLines: [
    "Fewer tools, ranked by embeddings and capped",
    "A lean system prompt",
    "Tool outputs truncated",
    "Tighter history compaction",
    "The context size stays as it is",
  ],
  send: "Send",
  stop: "Stop",
  editMessage: "Edit message",
  save: "Save",
  saveAndResend: "Save & resend",
  cancel: "Cancel",
  editResponse: "Edit response",
  regenerate: "Regenerate response",
  copyMessage: "Copy message",
  copied: "Copied",
  branch: "Branch from here",
  branchTitle: "Branch from here: a new chat up to this message",
  deleteMessage: "Delete message",
  confirmDelete: "Click again to delete",
  reasoning: "Reasoning",
  sources: "Sources:",
  toolCallAgentOff:
    "This model tried to call a tool, but Agent Mode is off for this chat, so nothing ran and it will keep emitting JSON that nothing reads.",
  enableAgent: "Enable Agent",
  refusalBefore:
    "This model declined. A refusal stays in the chat history, and other models tend to copy it. Start a new chat and pick a model marked ",
  unfilteredMark: "No Filter",
  refusalAfter: ".",
  exportChat: "Export chat",
  exportMarkdown: "Markdown",
  exportJson: "JSON",
  exportFailed: "Could not export chat.",
  contextAuto: "Auto",
  contextMax: "max",
  contextLabel: "Context window",
  live: "Live",
  restart: "Restart",
  restartTitle: "Regenerate passcode, keep this chat",
  serverStopped: "Server stopped",
} as const;

export function savedToText(path: string, missingNote: string): string {
  return `Saved to ${path}.${missingNote}`;
}

export function downloadedText(format: "markdown" | "json"): string {
  return `Downloaded .${format === "markdown" ? "md" : "json"}`;
}

export function effortText(level: string): string {
  return level === "default" ? VIEW_TEXTS.effortDefault : `Reasoning effort: ${level}. Click for the next level.`;
}

// ", 2 mobiles connected", ", 1 mobile connected" or ", ready for mobile".
export function phonesText(count: number): string {
  if (count <= 0) return ", ready for mobile";
  return `, ${count} mobile${count > 1 ? "s" : ""} connected`;
}
