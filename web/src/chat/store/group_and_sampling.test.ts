import { beforeEach, describe, expect, it } from "vitest";
import {
  activeGroupModels,
  conversationPersona,
  cutGroupReply,
  groupHistoryFor,
  groupParticipants,
  groupSystemText,
  personaPresetFor,
  resolveRequestSampling,
  sanitizeSampling,
  useChatStore,
} from "./index";
import { conv, msg } from "./test_fixtures";

const personas = [
  { id: "pirate", name: "Pirate", prompt: "Arr." },
  { id: "pirate2", name: "Pirate", prompt: "Arr too." },
  { id: "judge", name: "Judge", prompt: "Order.", sampling: { temperature: 0.2, topK: 5 } },
];

describe("group chats", () => {
  it("names participants, with the model key when two personas share a name", () => {
    const c = conv([], { groupModels: ["a", "b", "c"], groupPersonas: { a: "pirate", b: "pirate2" } });
    expect(groupParticipants(c, personas).map((p) => p.name)).toEqual(["Pirate (a)", "Pirate (b)", "c"]);
  });

  it("gives each participant the exact system text", () => {
    const plain = groupParticipants(conv([], { groupModels: ["llama3", "qwen", "phi"] }), personas);
    expect(groupSystemText(plain, plain[1], "Base.")).toBe(
      'Base.\n\nYou are "qwen", one of several AI models answering in the same group conversation with "llama3", "phi". What the other models said arrives as user messages that start with a [model-name] tag; the assistant messages are your own earlier turns. Answer as yourself in your own voice, add something new, and do not repeat what another model already said.',
    );
    const cast = groupParticipants(conv([], { groupModels: ["a", "b"], groupPersonas: { a: "judge" } }), personas);
    expect(groupSystemText(cast, cast[0])).toBe(
      'In this group conversation you are "Judge" and only "Judge". The other participants are "b". What they said arrives as user messages that start with a [name] tag; the assistant messages are your own earlier turns. Stay in your own role: never speak as another participant and never write their lines. Add something new, and do not repeat what another participant already said.',
    );
  });

  it("builds one participant's history: others' answers become tagged user turns", () => {
    const image = { data: "x", mimeType: "image/png", name: "i.png" };
    const c = conv(
      [
        msg("system", "notice"),
        msg("user", "Debate!", { images: [image] }),
        msg("assistant", "Guilty.", { modelId: "a" }),
        msg("assistant", "", { modelId: "b" }),
        msg("assistant", "Not guilty.", { modelId: "b" }),
      ],
      { groupModels: ["a", "b"], groupPersonas: { a: "judge" } },
    );
    expect(groupHistoryFor(c, { model: "b" }, personas)).toEqual([
      { role: "user", content: "Debate!", images: [image] },
      { role: "user", content: "[Judge] Guilty." },
      { role: "assistant", content: "Not guilty." },
    ]);
    expect(groupHistoryFor(c, { model: "a", personaId: "judge" }, personas).slice(1)).toEqual([
      { role: "assistant", content: "Guilty." },
      { role: "user", content: "[b] Not guilty." },
    ]);
  });

  it("changing personas and members keeps earlier speakers", () => {
    const c = conv([msg("assistant", "one", { modelId: "a" }), msg("assistant", "two", { modelId: "b" })], { groupModels: ["a", "b", "c"], groupPersonas: { b: "judge" } });
    useChatStore.setState({ conversations: [c], activeConversationId: c.id });
    useChatStore.getState().setGroupPersona(c.id, "a", "pirate");
    useChatStore.getState().setGroupModels(c.id, ["a", "c", "d", "e", "f"]);
    const after = useChatStore.getState().conversations[0];
    expect(after.groupModels).toEqual(["a", "c", "d", "e"]);
    expect(after.groupPersonas).toEqual({ a: "pirate" });
    expect(after.messages.map((m) => [m.noGroupPersona, m.groupPersonaId])).toEqual([[true, undefined], [undefined, "judge"]]);
    expect(groupHistoryFor(after, { model: "a", personaId: "pirate" }, personas).map((m) => m.content)).toEqual(["[a] one", "[Judge] two"]);
  });

  it.each([
    ["a line opening with another's tag", "I agree.\n[Judge] Objection!", "I agree."],
    ["a tag after spaces and a quote mark", "Fine.\n  > [b] me too", "Fine."],
    ["a tag in the middle of a line stays", "As [Judge] said, yes.", "As [Judge] said, yes."],
    ["its own tag stays", "[a] hello", "[a] hello"],
  ])("cuts the reply at %s", (_label, reply, expected) => {
    expect(cutGroupReply(reply, ["Judge", "b"])).toBe(expected);
  });

  it("members whose model is no longer listed sit out", () => {
    expect(activeGroupModels(conv([], { groupModels: ["a", "gone", "c"] }), ["a", "c", "z"])).toEqual(["a", "c"]);
  });
});

describe("sampling of a request", () => {
  it.each([
    ["defaults only: nothing but the settings' topK", undefined, undefined, { temperature: 0.7, topP: 0.9, topK: 40, maxTokens: 0 }, { topK: 40 }],
    ["settings that differ", undefined, undefined, { temperature: 1, topP: 0.5, topK: 40, maxTokens: 512 }, { temperature: 1, topP: 0.5, maxTokens: 512, topK: 40 }],
    ["the conversation wins over persona and settings", { temperature: 0.7, minP: 0.1 }, { temperature: 0.2, topK: 5 }, { temperature: 1, topK: 40 }, { minP: 0.1, topK: 5 }],
    ["the persona preset fills what the conversation leaves", {}, { temperature: 0.3, repeatPenalty: 1.1 }, { temperature: 1 }, { temperature: 0.3, repeatPenalty: 1.1 }],
  ])("%s", (_label, own, preset, settings, expected) => {
    expect(resolveRequestSampling(own, preset, settings)).toEqual(expected);
  });

  it("clamps values into their limits and drops non-finite ones", () => {
    expect(sanitizeSampling({ temperature: 5, topP: Number.NaN, maxTokens: 12.6, presencePenalty: -9, dryMultiplier: Infinity, other: 1 })).toEqual({
      temperature: 2,
      maxTokens: 13,
      presencePenalty: -2,
    });
  });

  it("takes the preset from the group persona of the model, else from the conversation's persona when on", () => {
    expect(personaPresetFor(conv([], { groupModels: ["a", "b"], groupPersonas: { b: "judge" }, personaEnabled: true, personaId: "pirate" }), "b", personas)).toEqual({ temperature: 0.2, topK: 5 });
    expect(personaPresetFor(conv([], { personaEnabled: true, personaId: "judge" }), "a", personas)).toEqual({ temperature: 0.2, topK: 5 });
    expect(personaPresetFor(conv([], { personaEnabled: false, personaId: "judge" }), "a", personas)).toBeUndefined();
  });
});

describe("conversation persona", () => {
  const card = { id: "card", name: "Mira", prompt: "You are {{char}}; greet <user>.", card: {} };
  it.each([
    ["a named card persona with names filled in", { personaId: "card", systemPrompt: "other" }, "card", "You are Mira; greet User."],
    ["a system prompt equal to a persona's", { systemPrompt: "Order." }, "judge", "Order."],
    ["a system prompt of its own", { systemPrompt: "Custom." }, undefined, "Custom."],
    ["the default persona", { systemPrompt: " " }, "pirate", "Arr."],
  ])("%s", (_label, fields, personaId, prompt) => {
    const result = conversationPersona({ personaEnabled: false, ...fields }, [...personas, card], "pirate");
    expect(result.persona?.id).toBe(personaId);
    expect(result.prompt).toBe(prompt);
    expect(result.showBadge).toBe(false);
  });
});

beforeEach(() => useChatStore.setState({ conversations: [], activeConversationId: null }));
