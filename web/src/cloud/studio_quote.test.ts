import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { startStandin, type Standin } from "../testing/standin";
import { makerHosts } from "../testing/maker_hosts";
import { useCloudAccountStore } from "../stores/cloud_account_store";
import { resetCloudSessionForTests } from "./session";
import { fetchRuntimeEstimates, fetchStudioQuote, refreshQuota, StudioQuoteChangedError } from "./studio_quote";
import { installCloudTestShell, type CloudTestShell } from "./test_bridge";

vi.mock("../site/site_config", async (original) => (await import("../testing/maker_hosts")).withMakerHosts(await original()));
vi.setConfig({ testTimeout: 30_000, hookTimeout: 30_000 });

const TOKEN = "at-test-token";
let shell: CloudTestShell;
let cloud: Standin | null = null;
const start = async (routes: Record<string, unknown[]>) => {
  cloud = await startStandin("cloud/server.py", { env: { CLOUD_SCRIPT: JSON.stringify({ routes }), CLOUD_TOKEN: TOKEN } });
  makerHosts.site = cloud.url;
};

beforeEach(() => {
  resetCloudSessionForTests();
  shell = installCloudTestShell();
  shell.secrets.set(
    "re-durer-session",
    JSON.stringify({ access_token: TOKEN, refresh_token: "rt", expires_at: Math.floor(Date.now() / 1000) + 3600, token_type: "bearer", user: { id: "u1", email: "a@example.test" } }),
  );
});
afterEach(async () => {
  await cloud?.stop();
  cloud = null;
  await shell.close();
});

describe("fetchStudioQuote", () => {
  it("answers the quote, and turns 404, 409 and bad prices into their errors", async () => {
    await start({
      "POST /api/jobs/studio-quote": [
        { body: { credits: 1800, seconds: 6 } },
        { status: 404, body: { error: "no such route" } },
        { status: 409, body: { credits: 2400, seconds: 8 } },
        { status: 409, body: { error: "Now dearer.", credits: 2500 } },
        { body: { credits: 12.5 } },
      ],
    });
    expect(await fetchStudioQuote("seedance-2.5", "waves", { op: "studio" })).toEqual({ credits: 1800, seconds: 6 });
    await expect(fetchStudioQuote("m", "p", {})).rejects.toThrow("This feature needs a newer Velto Cloud server. Try again later.");
    const changed = await fetchStudioQuote("m", "p", {}).catch((e: unknown) => e);
    expect(changed).toBeInstanceOf(StudioQuoteChangedError);
    expect(changed).toMatchObject({ message: "The price has changed. Review the new quote before starting.", credits: 2400, seconds: 8 });
    await expect(fetchStudioQuote("m", "p", {})).rejects.toMatchObject({ message: "Now dearer.", credits: 2500 });
    await expect(fetchStudioQuote("m", "p", {})).rejects.toThrow("Invalid price response");
  });

  it("reads run-time estimates, empty on a failure, and refreshes the quota", async () => {
    await start({
      "GET /api/jobs/runtime": [{ body: { runtimes: { "seedance-2.5": { seconds: 95 }, bad: { seconds: "x" } } } }, { status: 500, body: {} }],
    });
    expect(await fetchRuntimeEstimates()).toEqual({ "seedance-2.5": { seconds: 95 } });
    expect(await fetchRuntimeEstimates()).toEqual({});
    useCloudAccountStore.getState().setQuota(null);
    await refreshQuota();
    expect(useCloudAccountStore.getState().quota).toMatchObject({ remaining: { credits: 1000 } });
  });
});
