// The order runner against the cloud stand-in, through the real job client.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { startStandin, type Standin } from "../../testing/standin";
import { makerHosts } from "../../testing/maker_hosts";
import { DEFAULT_CLOUD_MODELS, resetCloudCatalogForTests, useCloudCatalogStore } from "../catalogue";
import { adoptInput, cancelJob, getJob, jobResultUrl, pollJob, submitCloudJob, uploadInput } from "../jobs";
import { checkPromptSafety } from "../safety";
import { resetCloudSessionForTests } from "../session";
import { installCloudTestShell, type CloudTestShell } from "../test_bridge";
import { approveOrder, approvePriceDifference, planOrder, runOrder, type Order, type RunnerDeps } from ".";

vi.mock("../../site/site_config", async (original) =>
  (await import("../../testing/maker_hosts")).withMakerHosts(await original()),
);
vi.setConfig({ testTimeout: 40_000, hookTimeout: 30_000 });

const TOKEN = "at-test-token";
let shell: CloudTestShell;
let cloud: Standin | null = null;

async function startCloud(routes: Record<string, unknown[]> = {}) {
  cloud = await startStandin("cloud/server.py", { args: ["--polls-to-finish", "2"], env: { CLOUD_SCRIPT: JSON.stringify({ routes }), CLOUD_TOKEN: TOKEN } });
  makerHosts.site = cloud.url;
  return cloud;
}

const submissions = (server: Standin) =>
  server.lines
    .filter((l) => l.startsWith("request "))
    .map((l) => JSON.parse(l.slice("request ".length)) as { method: string; path: string; headers: Record<string, string>; body: string })
    .filter((r) => r.method === "POST" && r.path === "/api/jobs")
    .map((r) => ({ headers: r.headers, body: JSON.parse(r.body) as { model: string; params: Record<string, unknown> } }));

beforeEach(() => {
  resetCloudCatalogForTests();
  useCloudCatalogStore.getState().setCatalog({ models: [...DEFAULT_CLOUD_MODELS] });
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

let request = 0;
function deps(extra: Partial<RunnerDeps> = {}): RunnerDeps {
  return {
    submitCloudJob: (req, origin, options) => submitCloudJob(req, origin, { retryDelayMs: 10, ...(options ?? {}) }),
    uploadInput,
    adoptInput,
    pollJob: (id, options) => pollJob(id, { ...options, intervalMs: 50 }),
    cancelJob,
    getJob,
    jobResultUrl,
    handles: () => ({ results: [], gallery: [], attachments: [], now: Date.now() }),
    newRequestId: () => `req-${++request}`,
    ...extra,
  };
}

async function approvedOrder(): Promise<Order> {
  const order = await planOrder(
    [{ intent: "video", model: "ltx-2", prompt: "waves at dusk", options: { duration: 8 } }],
    {
      conversationId: "c1",
      handles: () => ({ results: [], gallery: [], attachments: [], now: Date.now() }),
      openAllowed: false,
      characters: [],
      checkSafety: (text) => checkPromptSafety(text, { tier: "cloud" }),
      spentBefore: 0,
      now: Date.now(),
      newId: () => crypto.randomUUID(),
    },
  );
  return approveOrder(order, Date.now());
}

describe("runOrder against the cloud", () => {
  it("re-prices after a 409, then submits the new ceiling with the same request id and the order origin", async () => {
    const server = await startCloud({
      "POST /api/jobs": [{ status: 409, body: { error: "price changed", code: "quote_changed", credits: 9000 } }, { pass: true }],
    });
    const order = await approvedOrder();
    expect(order.items[0]!.runs[0]!.price.credits).toBe(8000);
    const repricing = await runOrder(order, deps());
    expect(repricing.state).toBe("repricing");
    expect(repricing.note).toBe("Item 1 now costs 1,000 credits more than approved. Nothing was charged for it.");
    const done = await runOrder(approvePriceDifference(repricing), deps());
    expect(done.state).toBe("done");
    expect(done.items[0]!.runs[0]).toMatchObject({ status: "done", spent: 10 });
    const sent = submissions(server);
    expect(sent.map((s) => [s.body.params.max_credits, s.body.params.client_request_id, s.body.params.frames, s.headers["x-kh-origin"]])).toEqual([
      [8000, "req-1", 128, "create-chat"],
      [9000, "req-1", 128, "create-chat"],
    ]);
  });

  it("leaves a stop that the cloud cannot recall as stopped too late", async () => {
    await startCloud({
      "GET /api/jobs/*": [{ body: { job: { id: "j", status: "running" } } }],
      "POST /api/jobs/*": [{ body: { ok: true, refunded: false } }],
    });
    const controller = new AbortController();
    const stopped = await runOrder(
      await approvedOrder(),
      deps({
        signal: controller.signal,
        onUpdate: (o) => {
          if (o.items[0]!.runs[0]!.status === "running") controller.abort();
        },
      }),
    );
    expect(stopped.state).toBe("stopped");
    expect(stopped.items[0]!.runs[0]).toMatchObject({ error: "Stopped too late: it was already rendering.", interrupted: true, refunded: false });
    expect(cloud!.lines.some((l) => l.includes("/cancel"))).toBe(true);
  });
});
