import { afterEach, describe, expect, it, vi } from "vitest";

// A small router in place of the signed-in cloud client: each request is
// recorded and answered from the table.
const requests: Array<{ method: string; path: string; body: unknown }> = [];
let routes: Record<string, () => Response> = {};
vi.mock("../cloud", async (original) => ({
  ...(await original<typeof import("../cloud")>()),
  cloudFetch: vi.fn(async (path: string, init: RequestInit = {}) => {
    const method = init.method ?? "GET";
    requests.push({ method, path, body: typeof init.body === "string" ? JSON.parse(init.body) : undefined });
    const answer = routes[`${method} ${path}`];
    return answer ? answer() : new Response(JSON.stringify({ error: "not found" }), { status: 404 });
  }),
}));

import { listVeltites, loadVeltitesData, saveJob } from "./api";
import { newJob } from "./model";

const ok = (body: unknown) => () => new Response(JSON.stringify(body), { status: 200 });

afterEach(() => {
  requests.length = 0;
  routes = {};
  vi.unstubAllGlobals();
});

describe("the Veltites client", () => {
  it("reads each bot of the library, encoding ids, and drops one whose read fails", async () => {
    routes = {
      "GET /api/library": ok({ items: [{ kind: "bots", id: "c1" }, { kind: "notes", id: "n1" }, { kind: "bots", id: "c/2 x" }, { kind: "bots", id: "c3" }] }),
      "GET /api/library/bots/c1": ok({ id: "c1", name: "Penny", traits: ["Nerdy", 3] }),
      "GET /api/library/bots/c%2F2%20x": () => new Response("{}", { status: 500 }),
      "GET /api/library/bots/c3": ok({ id: "c3", name: "Bo", color: "#00ff00" }),
    };
    const bots = await listVeltites();
    expect(bots.map((bot) => [bot.id, bot.name, bot.emoji])).toEqual([
      ["c1", "Penny", "🤖"],
      ["c3", "Bo", "🤖"],
    ]);
    expect(bots[0].traits).toEqual(["Nerdy"]);
    expect(requests.map((request) => request.path)).toContain("/api/library/bots/c%2F2%20x");
  });

  it("loads bots, jobs and inbox in parallel", async () => {
    routes = {
      "GET /api/library": ok([]),
      "GET /api/tasks": ok({ jobs: [{ id: "j1", bot: "c1", task: "news", sched: { kind: "none" } }, "junk"] }),
      "GET /api/inbox": ok({ items: [{ id: "i1", bot: "c1", at: 1, text: "hi", read: false }] }),
    };
    const data = await loadVeltitesData();
    expect(data.jobs.map((job) => job.id)).toEqual(["j1"]);
    expect(data.inbox.map((item) => item.id)).toEqual(["i1"]);
  });

  it("saves a job with the page's time zone", async () => {
    vi.stubGlobal("Intl", { ...Intl, DateTimeFormat: () => ({ resolvedOptions: () => ({ timeZone: "Asia/Tokyo" }) }) });
    const job = { ...newJob("c1"), task: "Summarise the news" };
    routes = { [`PUT /api/tasks/${job.id}`]: ok({ job }) };
    await saveJob(job);
    expect(requests[0].body).toMatchObject({ id: job.id, bot: "c1", task: "Summarise the news", tz: "Asia/Tokyo" });
  });
});
