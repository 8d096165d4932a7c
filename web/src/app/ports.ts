// What the shell needs from stores that other parts of the interface own: the
// model store, the conversation store and the remote-access store. Each owner
// registers its adapter here; until one is registered the shell's steps that
// need it do nothing.
export interface ShellModelRow {
  name: string;
  model?: string;
  provider?: string;
  providerName?: string;
  type?: string;
  displayName?: string;
  installed?: boolean;
  enabled?: boolean;
  unfiltered?: boolean;
  unrestricted?: boolean;
  thinkMode?: unknown;
}

export interface ShellModelState {
  models: readonly ShellModelRow[];
  activeModel: string | null;
  lastLocalModel: string | null;
  lastCloudModel: string | null;
}

export interface ModelPort {
  getState(): ShellModelState;
  subscribe(listener: () => void): () => void;
  setActiveModel(name: string | null): void;
  // Shows the model notice of the model store ("… so the chat switched to …").
  showModelNotice(text: string): void;
  // Re-arms the one-time engine resume of the next local listing.
  rearmEngineResume(): void;
}

export interface ShellConversation {
  id: string;
  title: string;
  messages: unknown[];
  [field: string]: unknown;
}

export interface ShellPersona {
  id: string;
  name: string;
  prompt: string;
  [field: string]: unknown;
}

export interface ChatPort {
  activeConversationId(): string | null;
  activeConversation(): ShellConversation | null;
  setActiveConversation(id: string | null): void;
  // Starts a conversation with a model, a system prompt and (optionally) the
  // persona it was made from; answers its id.
  createConversation(model: string, systemPrompt: string, persona?: ShellPersona | null): string;
  subscribe(listener: () => void): () => void;
}

export interface RemotePort {
  refreshStatus(): Promise<unknown> | void;
  // Keeps the phone page's title in step with the setting.
  startPageTitleSync?(): void;
}

let modelPort: ModelPort | null = null;
let chatPort: ChatPort | null = null;
let remotePort: RemotePort | null = null;
const portListeners = new Set<() => void>();

function changed(): void {
  for (const listener of [...portListeners]) listener();
}

export function registerModelPort(port: ModelPort | null): void {
  modelPort = port;
  changed();
}
export function registerChatPort(port: ChatPort | null): void {
  chatPort = port;
  changed();
}
export function registerRemotePort(port: RemotePort | null): void {
  remotePort = port;
  changed();
}

export const models = (): ModelPort | null => modelPort;
export const chats = (): ChatPort | null => chatPort;
export const remote = (): RemotePort | null => remotePort;

export function onPortsChanged(listener: () => void): () => void {
  portListeners.add(listener);
  return () => portListeners.delete(listener);
}
