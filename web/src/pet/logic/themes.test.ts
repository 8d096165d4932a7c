import { execFileSync } from "node:child_process";
import { describe, expect, it } from "vitest";
import { THEMES, activeTheme, easterSunday, nextCycledTheme, particleCount, themeById, themeForDate } from "./themes";

const day = (year: number, month: number, date: number) => new Date(year, month - 1, date, 12);

describe("Easter", () => {
  it("agrees with dateutil for every year from 1900 to 2200", () => {
    const python = "from dateutil.easter import easter\nprint(' '.join(easter(y).isoformat() for y in range(1900, 2201)))";
    const expected = execFileSync("/usr/bin/python3", ["-c", python], { encoding: "utf8" }).trim().split(" ");
    const ours = Array.from({ length: 301 }, (_, i) => {
      const { month, day: date } = easterSunday(1900 + i);
      return `${1900 + i}-${String(month).padStart(2, "0")}-${String(date).padStart(2, "0")}`;
    });
    expect(ours).toEqual(expected);
  });
});

describe("the date's theme", () => {
  it.each([
    [day(2025, 6, 13), "friday13"], // a Friday the 13th in June beats Pride
    [day(2025, 6, 12), "pride"],
    [day(2025, 1, 29), "lunar"],
    [day(2025, 1, 1), "newyear"],
    [day(2025, 4, 18), "easter"], // Good Friday: two days before Easter Sunday
    [day(2025, 4, 21), "easter"],
    [day(2025, 4, 22), "earthday"],
    [day(2025, 11, 24), "thanksgiving"], // three days before the 27th
    [day(2025, 11, 28), null],
    [day(2024, 12, 26), "hanukkah"], // Christmas too, but Hanukkah comes first in the table
    [day(2025, 12, 24), "christmas"],
    [day(2025, 12, 15), "hanukkah"],
    [day(2025, 3, 30), "eid"],
    [day(2025, 10, 18), "halloween"],
    [day(2025, 8, 10), null],
  ])("%s → %s", (date, id) => {
    expect(themeForDate(date)?.id ?? null).toBe(id);
  });

  it("never picks a shop scene by date, and a worn scene wins over the holiday", () => {
    expect(THEMES.filter((theme) => theme.scene).map((theme) => theme.id)).toEqual(["matrix", "space"]);
    expect(activeTheme(day(2025, 12, 24), null, themeById("space"))?.id).toBe("space");
    expect(activeTheme(day(2025, 12, 24), null, null)?.id).toBe("christmas");
    expect(activeTheme(day(2025, 12, 24), "halloween", null)?.id).toBe("halloween");
    expect(activeTheme(day(2025, 12, 24), "no-such-theme", null)?.id).toBe("christmas");
  });

  it("cycles through the table and back to automatic", () => {
    const seen: (string | null)[] = [];
    let current: string | null = null;
    do {
      current = nextCycledTheme(current);
      seen.push(current);
    } while (current !== null);
    expect(seen).toEqual([...THEMES.map((theme) => theme.id), null]);
  });
});

describe("particle counts", () => {
  it.each([
    [100, 800, 760, false, 100],
    [100, 800, 760, true, 50],
    [100, 200, 200, false, 45], // the area scale stops at 0.45
    [100, 4000, 3000, false, 180], // and at 1.8
    [2, 200, 200, true, 2], // never fewer than two
  ])("%i listed in %ix%i (reduced %s) → %i", (listed, width, height, reduced, expected) => {
    expect(particleCount(listed, width, height, reduced)).toBe(expected);
  });
});
