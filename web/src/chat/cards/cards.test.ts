import { deflateSync } from "node:zlib";
import { describe, expect, it } from "vitest";
import {
  buildCardPrompt,
  CARD_TEXTS,
  CardError,
  cardFileName,
  cardGreetings,
  exportCharacterCard,
  importCharacterCard,
  inflateLimited,
  parseCardFile,
  parseCardObject,
  substituteCardNames,
  type CharacterCard,
} from "./index";

// ---- a small PNG writer for the fixtures -----------------------------------------

const SIGNATURE = [0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a];
const ascii = (text: string) => Array.from(text, (c) => c.charCodeAt(0));
const utf8 = (text: string) => Array.from(new TextEncoder().encode(text));

function chunk(type: string, data: number[]): number[] {
  const n = data.length;
  return [(n >>> 24) & 255, (n >>> 16) & 255, (n >>> 8) & 255, n & 255, ...ascii(type), ...data, 0, 0, 0, 0];
}
const tEXt = (keyword: string, text: string) => chunk("tEXt", [...ascii(keyword), 0, ...ascii(text)]);
function iTXt(keyword: string, text: string, compress: boolean): number[] {
  const body = compress ? Array.from(deflateSync(Buffer.from(text, "utf8"))) : utf8(text);
  return chunk("iTXt", [...ascii(keyword), 0, compress ? 1 : 0, 0, ...ascii("en"), 0, 0, ...body]);
}
const IHDR = chunk("IHDR", [0, 0, 0, 1, 0, 0, 0, 1, 8, 6, 0, 0, 0]);
const IEND = chunk("IEND", []);
const png = (...chunks: number[][]) => new Uint8Array([...SIGNATURE, ...IHDR, ...chunks.flat(), ...IEND]);
const b64 = (value: unknown) => Buffer.from(JSON.stringify(value), "utf8").toString("base64");
const json = (value: unknown) => new TextEncoder().encode(JSON.stringify(value));

async function cardError(run: () => Promise<unknown> | unknown): Promise<string> {
  try {
    await run();
  } catch (error) {
    expect(error).toBeInstanceOf(CardError);
    expect((error as Error).name).toBe("CardError");
    return (error as Error).message;
  }
  throw new Error("no error");
}

const v2 = { spec: "chara_card_v2", spec_version: "2.0", data: { name: "Mira", first_mes: "Hello {{user}}, I am {{char}}.", alternate_greetings: ["", "Hi <user>"] } };
const v3 = { spec: "chara_card_v3", spec_version: "3.0", data: { name: "Mira Three", description: "v3" } };

describe("PNG cards", () => {
  it("falls back to the chara text when the ccv3 text is damaged (compressed iTXt)", async () => {
    const file = png(tEXt("ccv3", "@@not base64@@"), iTXt("chara", b64(v2), true));
    const persona = await importCharacterCard(file, { name: "mira.png" });
    expect(persona.name).toBe("Mira");
    expect(persona.icon).toBe("MessageCircle");
    expect(persona.imageDataUrl?.startsWith("data:image/png;base64,")).toBe(true);
    expect(cardGreetings(persona.card, persona.name)).toEqual(["Hello User, I am Mira.", "Hi User"]);
  });

  it("prefers ccv3 over chara, whatever their order", async () => {
    const parsed = await parseCardFile(png(iTXt("chara", b64(v2), false), tEXt("ccv3", b64(v3))));
    expect(parsed.name).toBe("Mira Three");
  });

  it("stops looking at IEND", async () => {
    const file = new Uint8Array([...SIGNATURE, ...IHDR, ...IEND, ...tEXt("chara", b64(v2))]);
    expect(await cardError(() => parseCardFile(file))).toBe(CARD_TEXTS.noCard);
  });

  it.each([
    ["empty file", new Uint8Array(), undefined, CARD_TEXTS.empty],
    ["file over 20 MB", new Uint8Array(20_971_521), undefined, CARD_TEXTS.fileTooLarge],
    ["chunk running past the end", new Uint8Array([...SIGNATURE, ...IHDR, 0, 0, 1, 0, ...ascii("tEXt"), 1, 2]), undefined, CARD_TEXTS.damagedPng],
    ["image file without PNG signature", new Uint8Array([0xff, 0xd8, 0xff, 0xe0]), { name: "card.png" }, CARD_TEXTS.notPng],
    ["PNG without card", png(tEXt("Comment", "hello")), undefined, CARD_TEXTS.noCard],
    ["undecodable base64", png(tEXt("chara", "a*b")), undefined, CARD_TEXTS.damagedCardData],
    ["base64 of no JSON", png(tEXt("chara", Buffer.from("nope").toString("base64"))), undefined, CARD_TEXTS.damagedCardData],
    ["card text over 2 MiB once decoded", png(tEXt("chara", "A".repeat(2_796_204))), undefined, CARD_TEXTS.cardTooLarge],
    ["damaged compressed text", png(chunk("iTXt", [...ascii("chara"), 0, 1, 0, 0, 0, 1, 2, 3, 4])), undefined, CARD_TEXTS.damagedCardData],
    ["JSON file over 2 MiB", new Uint8Array(2_097_153).fill(32), undefined, CARD_TEXTS.cardTooLarge],
    ["text that is not JSON", new TextEncoder().encode("{name: Mira"), undefined, CARD_TEXTS.invalidJson],
  ])("%s", async (_label, bytes, facts, text) => {
    expect(await cardError(() => parseCardFile(bytes, facts))).toBe(text);
  });

  it("refuses compressed text that inflates beyond the limit", async () => {
    const big = new Uint8Array(deflateSync(Buffer.alloc(5000, 65)));
    expect(await cardError(() => inflateLimited(big, 4096))).toBe(CARD_TEXTS.cardTooLarge);
    expect((await inflateLimited(big, 5000)).length).toBe(5000);
  });
});

describe("JSON cards", () => {
  it.each([
    ["V1 with the old field names", { char_name: " Old ", char_persona: "desc", world_scenario: "scene", char_greeting: "hey", example_dialogue: "ex", creatorcomment: "note" }, { name: "Old", description: "desc", scenario: "scene", firstMessage: "hey", exampleMessages: "ex", creatorNotes: "note" }],
    ["V2", v2, { name: "Mira", firstMessage: "Hello {{user}}, I am {{char}}.", alternateGreetings: ["Hi <user>"] }],
    ["V3", v3, { name: "Mira Three", description: "v3" }],
  ])("%s", (_label, value, expected) => {
    const { name, ...card } = expected as Record<string, unknown>;
    const parsed = parseCardObject(value);
    expect(parsed.name).toBe(name);
    expect(parsed.card).toMatchObject(card);
  });

  it.each([
    ["a list", [1, 2], CARD_TEXTS.notACard],
    ["a number", 3, CARD_TEXTS.notACard],
    ["V2 without data", { spec: "chara_card_v2" }, CARD_TEXTS.noData],
    ["an unknown spec", { spec: "x".repeat(50), data: {} }, `Unknown character card format "${"x".repeat(40)}".`],
    ["no name", { description: "d" }, CARD_TEXTS.noName],
    ["a blank name", { spec: "chara_card_v3", data: { name: "   " } }, CARD_TEXTS.noName],
  ])("refuses %s", async (_label, value, text) => {
    expect(await cardError(() => parseCardObject(value))).toBe(text);
  });

  it("keeps at most 50 non-empty greetings and tags and a name of 200 characters", () => {
    const many = Array.from({ length: 60 }, (_, i) => (i % 2 ? `g${i}` : ""));
    const parsed = parseCardObject({ name: "n".repeat(250), alternate_greetings: [...many, ...many], tags: many });
    expect(parsed.name).toHaveLength(200);
    expect(parsed.card.alternateGreetings).toHaveLength(50);
    expect(parsed.card.tags).toHaveLength(30);
  });
});

const card = (patch: Partial<CharacterCard>): CharacterCard => ({
  description: "",
  personality: "",
  scenario: "",
  firstMessage: "",
  exampleMessages: "",
  alternateGreetings: [],
  systemPrompt: "",
  postHistoryInstructions: "",
  creatorNotes: "",
  ...patch,
});

describe("card prompts", () => {
  it("builds the prompt from every part and fills the names in when used", () => {
    const prompt = buildCardPrompt(
      card({
        systemPrompt: "{{ original }} Stay in character.",
        description: "A sailor.",
        personality: "gruff",
        scenario: "At sea.",
        exampleMessages: "<START>\n{{user}}: hi\n{{char}}: ahoy\n<START>\n<user>: bye\n<bot>: farewell",
        postHistoryInstructions: "{{original}}Keep it short.",
      }),
    );
    expect(prompt).toBe(
      [
        "Write {{char}}'s next reply in a fictional chat between {{char}} and {{user}}. Stay in character.",
        "A sailor.",
        "{{char}}'s personality: gruff",
        "Scenario: At sea.",
        "Example dialogue between {{char}} and {{user}}:\n{{user}}: hi\n{{char}}: ahoy\n\n<user>: bye\n<bot>: farewell",
        "Keep it short.",
      ].join("\n\n"),
    );
    expect(substituteCardNames("{{Char}} and {{ USER }}, <BOT> to <user>; $&", "Ann$1")).toBe("Ann$1 and User, Ann$1 to User; $&");
    expect(buildCardPrompt(card({}))).toBe("Write {{char}}'s next reply in a fictional chat between {{char}} and {{user}}.");
  });
});

describe("card export", () => {
  it("writes chara_card_v2 with the note as depth_prompt and a safe file name", async () => {
    const persona = await importCharacterCard(
      json({ spec: "chara_card_v2", data: { name: "Mira", tags: ["a"], extensions: { depth_prompt: { prompt: "old", depth: 2.6, extra: 1 }, other: true } } }),
    );
    expect(persona.note).toBe("old");
    expect(persona.noteDepth).toBe(3);
    const { fileName, text } = exportCharacterCard({ ...persona, name: "Mïra: the/great!", note: "new", noteDepth: undefined });
    expect(fileName).toBe("Mïra_thegreat.json");
    expect(text).toContain('\n  "spec": "chara_card_v2"');
    const body = JSON.parse(text);
    expect(body.spec_version).toBe("2.0");
    expect(body.data.extensions).toEqual({ depth_prompt: { role: "system", prompt: "new", depth: 4, extra: 1 }, other: true });
    expect(Object.keys(body.data)).toEqual([
      "name", "description", "personality", "scenario", "first_mes", "mes_example", "creator_notes", "system_prompt",
      "post_history_instructions", "alternate_greetings", "tags", "creator", "character_version", "extensions",
    ]);
    expect(parseCardObject(body).name).toBe("Mïra: the/great!");
  });

  it("refuses a persona without a card and names files sensibly", async () => {
    expect(await cardError(() => exportCharacterCard({ name: "Plain" }))).toBe(CARD_TEXTS.notCardPersona);
    expect(cardFileName("!!!")).toBe("character.json");
    expect(cardFileName("x".repeat(80))).toBe(`${"x".repeat(60)}.json`);
  });
});
