import { describe, expect, it } from "vitest";
import { BUILT_IN_ITEMS, DEFAULT_ART_LINES, DEFAULT_SCENE_LINES, dailyCap, mergeCatalogue, parseStore, toggleWorn, wears } from "./wardrobe";

describe("the catalogue over the built-in items", () => {
  const items = mergeCatalogue([
    { id: "crown", slot: "head", name: "Golden Crown", fx: "Shinier.", capBonus: 70 },
    { id: "kingly", slot: "head", name: "Tall Crown", fx: "Even smugger.", capBonus: 65, base: "crown" },
    { id: "tophat", slot: "head", name: "Top Hat", fx: "Fancy.", capBonus: 12, art: { rows: ["kkk", "kkk"], palette: { k: "#000" } } },
    { id: "aurora", slot: "scene", name: "Aurora", fx: "Lights.", capBonus: 5, art: { rows: ["g"], g0: "#012" } },
    { id: "nothing", slot: "head", name: "Nothing", fx: "", capBonus: 1 },
    { id: "ghostbase", slot: "head", name: "Ghost", fx: "", capBonus: 1, base: "no-such-item" },
    { slot: "head", name: "No id", base: "crown" },
    "not an entry",
  ]);
  const byId = (id: string) => items.find((entry) => entry.id === id);

  it("renames a known item, copies a base, draws its own art and ignores the rest", () => {
    expect(byId("crown")).toMatchObject({ name: "Golden Crown", fx: "Shinier.", capBonus: 70, behaves: "crown" });
    expect(byId("kingly")).toMatchObject({ slot: "head", behaves: "crown", rows: byId("crown")!.rows });
    expect(byId("tophat")).toMatchObject({ behaves: "tophat", lines: DEFAULT_ART_LINES });
    expect(byId("aurora")!.lines).toEqual(DEFAULT_SCENE_LINES);
    expect(items.map((entry) => entry.id)).not.toContain("nothing");
    expect(items.map((entry) => entry.id)).not.toContain("ghostbase");
    expect(items).toHaveLength(BUILT_IN_ITEMS.length + 3);
  });

  it("lets a crown-based entry behave like the crown", () => {
    expect(wears(items, { head: "kingly" }, "crown")).toBe(true);
    expect(wears(items, { head: "tophat" }, "crown")).toBe(false);
  });

  it.each([
    [{}, null, 30],
    [{ head: "crown", face: "shades" }, null, 100],
    [{ head: "holiday" }, "christmas", 130],
    [{ head: "holiday" }, "halloween", 120],
    [{ head: "holiday" }, "easter", 105],
    [{ head: "holiday" }, "stpatrick", 90],
    [{ head: "holiday" }, null, 55],
    [{ head: "unknown-item" }, null, 30],
  ])("the daily cap wearing %j during %s is %i", (worn, theme, cap) => {
    expect(dailyCap(BUILT_IN_ITEMS, worn, theme)).toBe(cap);
  });

  it("takes the Holiday Hat's out-of-season bonus from the catalogue", () => {
    expect(dailyCap(mergeCatalogue([{ id: "holiday", capBonus: 35 }]), { head: "holiday" }, null)).toBe(65);
  });
});

describe("the stored wardrobe", () => {
  it.each([
    [null, 0],
    ["{broken", 0],
    ["[1,2]", 0],
    [JSON.stringify({ bytes: 120 }), 120],
    [JSON.stringify({ bytes: 5000 }), 300],
    [JSON.stringify({ cores: 5000, bytes: 10 }), 5000],
  ])("%s holds %i Velta-Cores", (text, cores) => {
    expect(parseStore(text).cores).toBe(cores);
  });

  it("keeps only known slots and text ids", () => {
    expect(parseStore(JSON.stringify({ cores: 1, eq: { head: "crown", hat: "x", face: 3 }, seen: true, cd: { day: "2025-06-01", n: 4 } })))
      .toEqual({ cores: 1, eq: { head: "crown" }, seen: true, cd: { day: "2025-06-01", n: 4 } });
  });

  it("swaps an item in its slot and takes the worn one off", () => {
    const party = BUILT_IN_ITEMS.find((entry) => entry.id === "party")!;
    const crown = BUILT_IN_ITEMS.find((entry) => entry.id === "crown")!;
    expect(toggleWorn({ head: "party", face: "shades" }, crown)).toEqual({ head: "crown", face: "shades" });
    expect(toggleWorn({ head: "party" }, party)).toEqual({});
  });
});
