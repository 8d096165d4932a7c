import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import {
  BUILT_IN_PITCH_FIGURES,
  loadSiteConfig,
  PITCH_FIGURES,
  pitchChips,
  pitchLines,
  REFUSAL_LINE,
  SITE_BASE_URL,
  SUBSCRIBER_LINE,
} from "./site_config";

const SITE = "https://site.test";

beforeEach(() => Object.assign(PITCH_FIGURES, BUILT_IN_PITCH_FIGURES));
afterEach(() => {
  vi.unstubAllGlobals();
  vi.useRealTimers();
});

function answer(body: unknown, status = 200) {
  const fetchMock = vi.fn(async () => new Response(typeof body === "string" ? body : JSON.stringify(body), { status }));
  vi.stubGlobal("fetch", fetchMock);
  return fetchMock;
}

describe("site configuration", () => {
  it("built-in texts", () => {
    expect(SUBSCRIBER_LINE).toBe(
      "Subscribers get about 1.5x more Velta-Cores per euro and 500,000 free Flash tokens a day.",
    );
    expect(REFUSAL_LINE).toBe("We measured refusals in 5% of answers.");
    expect(pitchLines()[1]).toBe(
      "12 of the 47 models in the catalogue cost no Velta-Cores at all in chat, up to 500,000 tokens a day on a paid plan.",
    );
    expect(pitchChips()).toEqual(["19 No Filter chat models", "14 uncensored video models", "7 uncensored image models"]);
  });

  it("the built-in site address is a placeholder, so nothing is requested", async () => {
    expect(SITE_BASE_URL).toContain(".example");
    const fetchMock = answer({ pitch: { hostedMonthlyUSD: 25 } });
    await loadSiteConfig();
    expect(fetchMock).not.toHaveBeenCalled();
  });

  it.each([
    { name: "only hostedMonthlyUSD", body: { pitch: { hostedMonthlyUSD: 25 } }, status: 200, change: { hostedMonthlyEUR: 25 } },
    { name: "a number sent as text", body: { pitch: { flashDailyTokens: "900000" } }, status: 200, change: {} },
    { name: "an error status", body: { pitch: { hostedCredits: 1 } }, status: 500, change: {} },
    { name: "malformed JSON", body: "{pitch:", status: 200, change: {} },
  ])("$name", async ({ body, status, change }) => {
    const fetchMock = answer(body, status);
    await loadSiteConfig(SITE);
    expect(fetchMock).toHaveBeenCalledWith(`${SITE}/api/config`, expect.anything());
    expect(PITCH_FIGURES).toEqual({ ...BUILT_IN_PITCH_FIGURES, ...change });
  });

  it("a site slower than 4 s is aborted and the figures stay", async () => {
    vi.useFakeTimers();
    vi.stubGlobal(
      "fetch",
      vi.fn(
        (_url: string, init: RequestInit) =>
          new Promise((_resolve, reject) => init.signal!.addEventListener("abort", () => reject(new Error("aborted")))),
      ),
    );
    const load = loadSiteConfig(SITE);
    await vi.advanceTimersByTimeAsync(4000);
    await load;
    expect(PITCH_FIGURES).toEqual(BUILT_IN_PITCH_FIGURES);
  });

  it("a refreshed flashDailyTokens shows in the pitch line but not in SUBSCRIBER_LINE", async () => {
    answer({ pitch: { flashDailyTokens: 750000 } });
    await loadSiteConfig(SITE);
    expect(pitchLines()[1]).toContain("up to 750,000 tokens");
    expect(SUBSCRIBER_LINE).toContain("500,000");
  });
});
