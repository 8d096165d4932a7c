import { describe, expect, it } from "vitest";
import { BUILT_IN_PERSONAS } from "../stores/personas";
import { petPersonasJson } from "./pet_personas";

describe("the pet's personas file", () => {
  it("lists the built-in personas in order with their prompts, empty for No Filter, and nothing else", () => {
    const list = JSON.parse(petPersonasJson());
    expect(list).toHaveLength(25);
    expect(list.map((entry: { id: string }) => entry.id)).toEqual(BUILT_IN_PERSONAS.map((persona) => persona.id));
    for (const entry of list) expect(Object.keys(entry)).toEqual(["id", "name", "prompt"]);
    expect(list.find((entry: { id: string }) => entry.id === "unrestricted")).toEqual({ id: "unrestricted", name: "No Filter", prompt: "" });
    expect(list[0].prompt).toBe(BUILT_IN_PERSONAS[0].prompt);
  });
});
