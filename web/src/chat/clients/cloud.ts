// Client for the maker's cloud: every call first asks for the cloud session
// token, then talks to the cloud's OpenAI-compatible inference API with it.
import { SITE_BASE_URL } from "../../site/site_config";
import { errorMessage, ProviderError } from "../../errors/provider_errors";
import { clientHooks } from "./hooks";
import { OpenAICompatibleClient } from "./openai";
import type { ChatClient, ChatMessage, ChatOptions, ChatResult, ModelInfo, StreamChunk, ToolDefinition } from "./types";

export const CLOUD_SIGNED_OUT_TEXT = "Sign in to your Velto Cloud account to chat in the cloud.";
export const CLOUD_UNREACHABLE_TEXT = "Velto Cloud unreachable, check your connection.";
export const CLOUD_NAME = "Velto Cloud";

export interface CloudClientConfig {
  /** The maker's site address (default: the configured one). */
  siteBaseUrl?: string;
}

export class CloudClient implements ChatClient {
  readonly kind = "re-durer" as const;
  private readonly site: string;

  constructor(config: CloudClientConfig = {}) {
    this.site = (config.siteBaseUrl ?? SITE_BASE_URL).replace(/\/+$/, "");
  }

  private async inference(signal?: AbortSignal): Promise<OpenAICompatibleClient> {
    let token: string | null;
    try {
      token = await clientHooks().getSessionToken(signal);
    } catch (error) {
      throw new ProviderError(errorMessage(error) || CLOUD_UNREACHABLE_TEXT, { provider: "re-durer", code: "network" });
    }
    if (!token) throw new ProviderError(CLOUD_SIGNED_OUT_TEXT, { provider: "re-durer", code: "signed_out", status: 401 });
    return new OpenAICompatibleClient({
      provider: "re-durer",
      providerId: "re-durer",
      name: CLOUD_NAME,
      baseUrl: this.site + "/api/inference/v1",
      apiKey: token,
      isLocal: false,
      modelKey: (model) => `re-durer::${model}`,
    });
  }

  async *chatStream(model: string, messages: ChatMessage[], options: ChatOptions = {}): AsyncGenerator<StreamChunk> {
    const client = await this.inference(options.signal);
    yield* client.chatStream(model, messages, options);
  }

  async chatWithTools(model: string, messages: ChatMessage[], tools: ToolDefinition[], options: ChatOptions = {}): Promise<ChatResult> {
    return (await this.inference(options.signal)).chatWithTools(model, messages, tools, options);
  }

  async listModels(): Promise<ModelInfo[]> {
    const models = await (await this.inference()).listModels();
    return models.map((model) => ({ ...model, provider: "re-durer", providerName: CLOUD_NAME }));
  }

  async checkConnection(): Promise<boolean> {
    try {
      return await (await this.inference()).checkConnection();
    } catch {
      return false;
    }
  }

  async getContextLength(model: string): Promise<number> {
    return (await this.inference()).getContextLength(model);
  }
}
