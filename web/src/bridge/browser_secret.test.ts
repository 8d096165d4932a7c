import { afterEach, describe, expect, it } from "vitest";
import { adoptBrowserSecret, routeHeaders, SECRET_STORAGE_KEY } from "./browser_secret";

describe("the browser host's secret", () => {
  afterEach(() => {
    sessionStorage.clear();
    history.replaceState(null, "", "/");
  });

  it.each([
    ["/#secret=abc", "abc", "/"],
    ["/?window=onboarding#secret=abc", "abc", "/?window=onboarding"],
    ["/#secret=abc&view=chat", "abc", "/#view=chat"],
    ["/#view=chat", null, "/#view=chat"],
    ["/?secret=abc", null, "/?secret=abc"],
  ])("moves %s into sessionStorage", (address, stored, left) => {
    history.replaceState(null, "", address);
    adoptBrowserSecret();
    expect(sessionStorage.getItem(SECRET_STORAGE_KEY)).toBe(stored);
    expect(location.pathname + location.search + location.hash).toBe(left);
  });

  it("goes with every route request once adopted, and is left out before", () => {
    expect(routeHeaders()).toEqual({ "x-velto-ai": "true" });
    history.replaceState(null, "", "/#secret=abc");
    adoptBrowserSecret();
    expect(routeHeaders()).toEqual({ "x-velto-ai": "true", "X-Velto-Secret": "abc" });
  });
});
