// The settings record and its defaults.
export type ReasoningEffort = "low" | "medium" | "high" | "max";
export type CavemanMode = "off" | "lite" | "full" | "ultra";

export interface BuiltinEngineSettings {
  ctx: number;
  ctxChosen: boolean;
  flashAttn: string;
  cacheTypeK: string;
  cacheTypeV: string;
  threads: number;
  gpuLayers: number;
  mlock: boolean;
  noMmap: boolean;
}

export interface Settings {
  apiEndpoint: string;
  temperature: number;
  topP: number;
  topK: number;
  maxTokens: number;
  thinkingEnabled: boolean;
  reasoningEffort: ReasoningEffort;
  localEffortChosen: boolean;
  thinkingBudget: number;
  smallModelMode: boolean;
  cavemanMode: CavemanMode;
  emojiAutoReplace: boolean;
  chatFirstReplyTimeoutSeconds: number;
  contextWindowOverride: number;
  contextWindowByModel: Record<string, number>;
  extraModelIds: Record<string, unknown>;
  contextDecay: boolean;
  autoCompact: boolean;
  autoCompactThreshold: number;
  attachmentTokenLimit: number;
  personasEnabled: boolean;
  theme: "dark" | "light";
  onboardingDone: boolean;
  appMode: "local" | "cloud";
  cloudTeasersEnabled: boolean;
  createEnabled: boolean;
  petEnabled: boolean;
  petRoaming: boolean;
  petComments: boolean;
  remotePageTitle: string;
  userAvatarDataUrl: string;
  memoryCloudOptIn: boolean;
  searchProvider: string;
  braveApiKey: string;
  tavilyApiKey: string;
  searchUserAgent: string;
  agentMaxToolCalls: number;
  agentMaxIterations: number;
  subAgentMaxToolCalls: number;
  subAgentMaxIterations: number;
  loopMaxPasses: number;
  reaPluginEnabled: boolean;
  defaultWorkspace: string | null;
  codexSendWindowTokens: number;
  cloudSendWindowByModel: Record<string, number>;
  codexDefaultMode: string;
  codexArchitectMode: boolean;
  codexArchitectModel: string;
  codexArchitectAllowCloud: boolean;
  codexRepoMapEnabled: boolean;
  codexRepoMapLimit: number;
  codexAutoApply: boolean;
  codexReviewMode: boolean;
  codexConfirmShell: boolean;
  codexCloudConfirmOptIn: boolean;
  hfDownloadPathOverride: string;
  downloadLimitMBps: number;
  imageGenTimeoutMinutes: number;
  videoGenTimeoutMinutes: number;
  preferredImageModel: string;
  preferredVideoT2VModel: string;
  preferredVideoI2VModel: string;
  builtinEngine: BuiltinEngineSettings;
  gpuVendor: string;
  gpuIndices: number[];
  exclusiveVramMode: string;
  comfyGpuMode: string;
  [field: string]: unknown;
}

export const DEFAULT_BUILTIN_ENGINE: Readonly<BuiltinEngineSettings> = Object.freeze({
  ctx: 8192,
  ctxChosen: false,
  flashAttn: "auto",
  cacheTypeK: "f16",
  cacheTypeV: "f16",
  threads: -1,
  gpuLayers: -1,
  mlock: false,
  noMmap: false,
});

export const DEFAULT_CODEX_SEND_WINDOW = 32768;

export const DEFAULT_SETTINGS: Readonly<Settings> = Object.freeze({
  apiEndpoint: "http://localhost:11434",
  temperature: 0.7,
  topP: 0.9,
  topK: 40,
  maxTokens: 0,
  thinkingEnabled: true,
  reasoningEffort: "high",
  localEffortChosen: false,
  thinkingBudget: 0,
  smallModelMode: false,
  cavemanMode: "off",
  emojiAutoReplace: true,
  chatFirstReplyTimeoutSeconds: 600,
  contextWindowOverride: 0,
  contextWindowByModel: {},
  extraModelIds: {},
  contextDecay: true,
  autoCompact: true,
  autoCompactThreshold: 0,
  attachmentTokenLimit: 0,
  personasEnabled: false,
  theme: "dark",
  onboardingDone: false,
  appMode: "local",
  cloudTeasersEnabled: true,
  createEnabled: false,
  petEnabled: true,
  petRoaming: true,
  petComments: true,
  remotePageTitle: "",
  userAvatarDataUrl: "",
  memoryCloudOptIn: true,
  searchProvider: "auto",
  braveApiKey: "",
  tavilyApiKey: "",
  searchUserAgent: "",
  agentMaxToolCalls: 400,
  agentMaxIterations: 200,
  subAgentMaxToolCalls: 10,
  subAgentMaxIterations: 5,
  loopMaxPasses: 0,
  reaPluginEnabled: false,
  defaultWorkspace: null,
  codexSendWindowTokens: DEFAULT_CODEX_SEND_WINDOW,
  cloudSendWindowByModel: {},
  codexDefaultMode: "ask",
  codexArchitectMode: false,
  codexArchitectModel: "",
  codexArchitectAllowCloud: false,
  codexRepoMapEnabled: false,
  codexRepoMapLimit: 20,
  codexAutoApply: false,
  codexReviewMode: false,
  codexConfirmShell: false,
  codexCloudConfirmOptIn: false,
  hfDownloadPathOverride: "",
  downloadLimitMBps: 0,
  imageGenTimeoutMinutes: 20,
  videoGenTimeoutMinutes: 60,
  preferredImageModel: "",
  preferredVideoT2VModel: "",
  preferredVideoI2VModel: "",
  builtinEngine: DEFAULT_BUILTIN_ENGINE,
  gpuVendor: "auto",
  gpuIndices: [],
  exclusiveVramMode: "auto",
  comfyGpuMode: "auto",
}) as Readonly<Settings>;

export function defaultSettings(): Settings {
  return structuredClone({ ...DEFAULT_SETTINGS, builtinEngine: { ...DEFAULT_BUILTIN_ENGINE } }) as Settings;
}
