import { afterEach, describe, expect, it } from "vitest";
import { setCurrentRunContext, createRunContext } from "../../agent/run_context";
import { setOllamaBase } from "../../backends/ollama/address";
import { useProviderStore } from "../../providers";
import { agentToolContext } from "./agent_tool_context";

const entry = (entryId: string, baseUrl: string) => ({ entryId, name: entryId, baseUrl, apiKey: "", enabled: true }) as never;

afterEach(() => {
  setCurrentRunContext(null);
  setOllamaBase("http://localhost:11434");
  useProviderStore.setState({ openaiEntries: [] });
});

describe("agentToolContext", () => {
  it("is nothing outside an agent turn, or for a turn without a model", () => {
    expect(agentToolContext()).toBeNull();
    setCurrentRunContext(createRunContext({ conversationId: "c1" }));
    expect(agentToolContext()).toBeNull();
  });

  it.each([
    ["a local Ollama model", "http://127.0.0.1:11434", "llama3:8b", { providerId: "ollama", name: "llama3:8b", remote: false }],
    ["an Ollama model on another machine", "http://192.168.1.20:11434", "llama3:8b", { providerId: "ollama", name: "llama3:8b", remote: true }],
    ["an added server on this machine", "http://127.0.0.1:11434", "openai:lab::qwen3:8b", { providerId: "openai", name: "qwen3:8b", remote: false }],
    ["an added server elsewhere", "http://127.0.0.1:11434", "openai:far::qwen3:8b", { providerId: "openai", name: "qwen3:8b", remote: true }],
    ["a cloud model", "http://127.0.0.1:11434", "anthropic::claude-x", { providerId: "anthropic", name: "claude-x", remote: true }],
  ])("%s", (_, ollamaBase, model, expected) => {
    setOllamaBase(ollamaBase);
    useProviderStore.setState({ openaiEntries: [entry("lab", "http://localhost:1234/v1"), entry("far", "https://models.example.com/v1")] });
    setCurrentRunContext(createRunContext({ conversationId: "c1", model }));
    expect(agentToolContext()).toEqual(expected);
  });
});
