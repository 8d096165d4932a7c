import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { startStandin, type Standin } from "../testing/standin";
import { makerHosts } from "../testing/maker_hosts";
import { cloudFetch, cloudTimeoutMs, readCloudJson } from "./cloud_fetch";
import { CloudJobError, QuoteChangedError } from "./errors";
import {
  adoptInput,
  cancelJob,
  cloudSpeech,
  getContentPolicy,
  getQuota,
  jobResultState,
  jobResultUrl,
  getJob,
  pollJob,
  setContentPolicy,
  studioQuote,
  submitCloudJob,
  uploadInput,
  type JobRequest,
} from "./jobs";
import { resetCloudSessionForTests } from "./session";
import { deleteCloudCharacter, listCloudCharacters } from "./characters";
import { installCloudTestShell, type CloudTestShell } from "./test_bridge";

vi.mock("../site/site_config", async (original) =>
  (await import("../testing/maker_hosts")).withMakerHosts(await original()),
);

// Python stand-ins start slowly on a busy machine.
vi.setConfig({ testTimeout: 30_000, hookTimeout: 30_000 });

const TOKEN = "at-test-token";
let shell: CloudTestShell;
let cloud: Standin | null = null;

type Answer = { status?: number; body?: unknown; raw?: string; headers?: Record<string, string>; cut?: boolean; delay_ms?: number };

async function startCloud(routes: Record<string, Answer[]> = {}, ...args: string[]): Promise<Standin> {
  cloud = await startStandin("cloud/server.py", { args, env: { CLOUD_SCRIPT: JSON.stringify({ routes }), CLOUD_TOKEN: TOKEN } });
  makerHosts.site = cloud.url;
  return cloud;
}

interface Seen {
  method: string;
  path: string;
  headers: Record<string, string>;
  body: string;
}

// The requests the stand-in reported; waits until it reported `count` of them.
async function seen(server: Standin, count: number): Promise<Seen[]> {
  await vi.waitFor(() => expect(server.lines.filter((l) => l.startsWith("request ")).length).toBeGreaterThanOrEqual(count), {
    timeout: 10_000,
  });
  return server.lines.filter((l) => l.startsWith("request ")).map((l) => JSON.parse(l.slice("request ".length)));
}

const request: JobRequest = { kind: "image", model: "flux-dev", prompt: "a lighthouse", params: { op: "generate" } };

beforeEach(() => {
  resetCloudSessionForTests();
  shell = installCloudTestShell();
  shell.secrets.set(
    "re-durer-session",
    JSON.stringify({
      access_token: TOKEN,
      refresh_token: "rt",
      expires_at: Math.floor(Date.now() / 1000) + 3600,
      token_type: "bearer",
      user: { id: "u1", email: "ada@example.test" },
    }),
  );
});

afterEach(async () => {
  await shell.close();
  await cloud?.stop();
  cloud = null;
  delete makerHosts.site;
});

describe("cloudFetch", () => {
  it("sends the session token to the site address", async () => {
    const server = await startCloud();
    const response = await cloudFetch("/api/me", { headers: { "x-extra": "1" } });
    expect(await readCloudJson(response)).toMatchObject({ user: { id: "cloud-user" } });
    const [me] = await seen(server, 1);
    expect(me.headers.authorization).toBe(`Bearer ${TOKEN}`);
    expect(me.headers["x-extra"]).toBe("1");
  });

  it("fails without a session, when the cloud is unreachable and when it is too slow", async () => {
    const server = await startCloud({ "GET /api/me": [{ delay_ms: 1500, body: {} }] });
    await expect(cloudFetch("/api/me", { timeoutMs: 100 })).rejects.toMatchObject({
      message: "the cloud did not answer in time",
      status: 408,
    });

    await server.stop();
    const unreachable = await cloudFetch("/api/me").catch((e) => e);
    expect(unreachable).toBeInstanceOf(CloudJobError);
    expect(unreachable.status).toBe(0);
    expect(unreachable.message).toMatch(/^Could not reach the Velto Cloud server\. /);

    shell.secrets.delete("re-durer-session");
    resetCloudSessionForTests();
    await expect(cloudFetch("/api/me")).rejects.toMatchObject({ message: "not signed in", status: 401 });
  });

  it("passes the caller's abort through unchanged", async () => {
    await startCloud({ "GET /api/me": [{ delay_ms: 1500, body: {} }] });
    const controller = new AbortController();
    const call = cloudFetch("/api/me", { signal: controller.signal });
    controller.abort(new Error("user stopped"));
    await expect(call).rejects.toThrow("user stopped");
  });

  it.each([
    { name: "6,400 characters", body: "x".repeat(6400), ms: 60_100 },
    { name: "65 bytes", body: new Uint8Array(65), ms: 60_002 },
    { name: "a 64-byte file", body: new Blob([new Uint8Array(64)]), ms: 60_001 },
    { name: "form parameters", body: new URLSearchParams({ a: "x".repeat(126) }), ms: 60_002 },
    { name: "no body", body: undefined, ms: 60_000 },
    { name: "a stream", body: new ReadableStream(), ms: 60_000 },
  ])("gives $name a time-out of $ms ms", ({ body, ms }) => {
    expect(cloudTimeoutMs(body)).toBe(ms);
  });

  it("adds form field names and values to the size", () => {
    const form = new FormData();
    form.append("prompt", "x".repeat(58)); // 6 + 58 = 64
    form.append("image", new Blob([new Uint8Array(60)])); // 5 + 60
    expect(cloudTimeoutMs(form)).toBe(60_003);
    expect(cloudTimeoutMs("x".repeat(6400), 5000)).toBe(5000);
  });
});

describe("readCloudJson", () => {
  it.each([
    {
      name: "an error with code and Retry-After seconds",
      response: () => new Response(JSON.stringify({ error: "slow down", code: "rate_limited" }), { status: 429, headers: { "retry-after": "20" } }),
      fields: { message: "slow down", status: 429, code: "rate_limited", retryAfterMs: 20_000 },
    },
    {
      name: "an error without a body and a past Retry-After date",
      response: () => new Response("", { status: 503, headers: { "retry-after": "Wed, 21 Oct 2015 07:28:00 GMT" } }),
      fields: { message: "request failed (503)", status: 503, retryAfterMs: 0 },
    },
    {
      name: "a body that is not JSON on an OK answer",
      response: () => new Response("<html>", { status: 200 }),
      fields: { message: "the server's answer arrived incomplete (200)", status: 200 },
    },
  ])("fails on $name", async ({ response, fields }) => {
    const error = await readCloudJson(response()).catch((e) => e);
    expect(error).toBeInstanceOf(CloudJobError);
    expect(error).toMatchObject(fields);
  });

  it("reads an HTTP date as the time left, an empty OK body as {}", async () => {
    const future = new Date(Date.now() + 30_000).toUTCString();
    const error = await readCloudJson(new Response("{}", { status: 429, headers: { "retry-after": future } })).catch((e) => e);
    expect(error.retryAfterMs).toBeGreaterThan(20_000);
    expect(error.retryAfterMs).toBeLessThanOrEqual(30_000);
    expect(await readCloudJson(new Response("", { status: 200 }))).toEqual({});
  });

  it("reports a cut body as incomplete", async () => {
    await startCloud({ "GET /api/me": [{ raw: '{"user": {"id": "x"', cut: true }] });
    await expect(readCloudJson(await cloudFetch("/api/me"))).rejects.toThrow("the server's answer arrived incomplete (200)");
  });
});

describe("submitCloudJob", () => {
  const submitted = (requests: Seen[]) =>
    requests.filter((r) => r.method === "POST" && r.path === "/api/jobs").map((r) => JSON.parse(r.body));

  it("resends after a 503 with the same client_request_id and the origin header", async () => {
    const server = await startCloud({ "POST /api/jobs": [{ status: 503, body: { error: "busy" } }, { body: { id: "job-7" } }] });
    const answer = await submitCloudJob(request, "create-chat", { retryDelayMs: 5 });
    expect(answer.id).toBe("job-7");
    const sent = await seen(server, 2);
    const bodies = submitted(sent);
    expect(bodies).toHaveLength(2);
    expect(bodies[0].params.client_request_id).toMatch(/^[0-9a-f-]{36}$/);
    expect(bodies[1]).toEqual(bodies[0]);
    expect(sent.every((r) => r.headers["x-kh-origin"] === "create-chat")).toBe(true);
  });

  it("keeps a client_request_id the caller gave and sends no origin without one", async () => {
    const server = await startCloud();
    await submitCloudJob({ ...request, params: { op: "generate", client_request_id: "mine" } }, null);
    const [sent] = await seen(server, 1);
    expect(JSON.parse(sent.body).params.client_request_id).toBe("mine");
    expect(sent.headers["x-kh-origin"]).toBeUndefined();
  });

  it("returns the third 502 as a failure", async () => {
    const server = await startCloud({ "POST /api/jobs": [{ status: 502, body: { error: "bad gateway", code: "upstream" } }] });
    await expect(submitCloudJob(request, null, { retryDelayMs: 5 })).rejects.toMatchObject({
      message: "bad gateway",
      status: 502,
      code: "upstream",
    });
    expect(submitted(await seen(server, 3))).toHaveLength(3);
  });

  it.each([
    {
      name: "a price change with numeric credits",
      body: { error: "The price changed.", code: "quote_changed", credits: 1200 },
      quote: true,
      fields: { message: "The price changed.", status: 409, code: "quote_changed", credits: 1200 },
    },
    {
      name: "a price change without credits",
      body: { code: "quote_changed", credits: "1200" },
      quote: false,
      fields: { message: "request failed (409)", status: 409, code: "quote_changed" },
    },
    {
      name: "another conflict",
      body: { error: "This request was already submitted.", code: "duplicate" },
      quote: false,
      fields: { message: "This request was already submitted.", status: 409, code: "duplicate" },
    },
  ])("answers $name on 409", async ({ body, quote, fields }) => {
    await startCloud({ "POST /api/jobs": [{ status: 409, body }] });
    const error = await submitCloudJob(request, null, { retryDelayMs: 5 }).catch((e) => e);
    expect(error instanceof QuoteChangedError).toBe(quote);
    expect(error).toBeInstanceOf(CloudJobError);
    expect(error).toMatchObject(fields);
  });
});

describe("pollJob", () => {
  it("follows a job until it succeeds", async () => {
    const server = await startCloud({}, "--polls-to-finish", "3");
    const { id } = await submitCloudJob(request, null);
    const ticks: string[] = [];
    const job = await pollJob(id, { intervalMs: 5, onTick: (j) => ticks.push(j.status) });
    expect(job.status).toBe("succeeded");
    expect(job.result_url).toContain(id);
    expect(ticks).toEqual(["running", "running", "succeeded"]);
    expect((await seen(server, 4)).some((r) => r.path === `/api/jobs/${id}`)).toBe(true);
  });

  it.each([
    { name: "a 404 at once", answers: [{ status: 404, body: { error: "job not found" } }], reads: 1, error: "job not found" },
    {
      name: "four 500s, then the job",
      answers: [...Array(4).fill({ status: 500, body: {} }), { body: { job: { id: "j", status: "failed", error: "nsfw" } } }],
      reads: 5,
      error: null,
    },
    { name: "the fifth consecutive failure", answers: [{ status: 500, body: { error: "down" } }], reads: 5, error: "down" },
    {
      name: "401 and 429 as passing failures",
      answers: [{ status: 401, body: {} }, { status: 429, body: {} }, { body: { job: { id: "j", status: "canceled" } } }],
      reads: 3,
      error: null,
    },
  ])("handles $name", async ({ answers, reads, error }) => {
    const server = await startCloud({ "GET /api/jobs/*": answers });
    const outcome = pollJob("j", { intervalMs: 2 }).catch((e) => e);
    if (error) await expect(outcome).resolves.toMatchObject({ message: error });
    else expect(["failed", "canceled"]).toContain(((await outcome) as { status: string }).status);
    const polls = (await seen(server, reads)).filter((r) => r.path === "/api/jobs/j");
    expect(polls).toHaveLength(reads);
  });

  it("stops at the deadline and on abort", async () => {
    await startCloud({ "GET /api/jobs/*": [{ body: { job: { id: "j", status: "running" } } }] });
    await expect(pollJob("j", { intervalMs: 5, timeoutMs: 30 })).rejects.toMatchObject({ message: "render timed out", status: 0 });

    const controller = new AbortController();
    const polling = pollJob("j", { intervalMs: 60_000, signal: controller.signal, onTick: () => controller.abort() });
    await expect(polling).rejects.toMatchObject({ message: "polling aborted", status: 0 });
  });
});

describe("prices, policy and inputs", () => {
  it.each([
    { answer: { body: { credits: 12, seconds: 4.5 } }, result: { credits: 12, seconds: 4.5 } },
    { answer: { body: { credits: 12, seconds: "soon" } }, result: { credits: 12 } },
    { answer: { body: { credits: 0 } }, error: "Invalid price response" },
    { answer: { body: { credits: 2.5 } }, error: "Invalid price response" },
    { answer: { body: { credits: "12" } }, error: "Invalid price response" },
    { answer: { status: 400, body: { error: "Unknown model." } }, error: "Unknown model." },
    { answer: { status: 500, raw: "oops" }, error: "Could not calculate price" },
  ])("quotes $answer.body", async ({ answer, result, error }) => {
    const server = await startCloud({ "POST /api/jobs/studio-quote": [answer as Answer] });
    const quote = studioQuote("wan-2", "a cat", { seconds: 5 }, ["img-1"]);
    if (error) await expect(quote).rejects.toThrow(error);
    else await expect(quote).resolves.toEqual(result);
    const [sent] = await seen(server, 1);
    expect(JSON.parse(sent.body)).toEqual({ model: "wan-2", prompt: "a cat", params: { seconds: 5 }, quote_images: ["img-1"] });
  });

  it("normalises the content policy read and set", async () => {
    const server = await startCloud({
      "GET /api/account/content-policy": [{ body: { policy: "everything", ageConfirmationRequired: false } }],
    });
    expect(await getContentPolicy()).toEqual({ policy: "soft", ageConfirmedAt: null, ageConfirmationRequired: false });
    expect(await setContentPolicy("off", true)).toEqual({
      policy: "off",
      ageConfirmedAt: "2026-01-01T00:00:00Z",
      ageConfirmationRequired: false,
    });
    await setContentPolicy("strict");
    const puts = (await seen(server, 3)).filter((r) => r.method === "PUT").map((r) => JSON.parse(r.body));
    expect(puts).toEqual([{ policy: "off", ageConfirmed: true }, { policy: "strict" }]);
  });

  it("uploads raw bytes and adopts results with the origin header", async () => {
    const server = await startCloud();
    expect(await uploadInput(new Uint8Array([1, 2, 3]), "mask", "create-chat")).toBe("inputs/mask/1");
    expect(await adoptInput("job/1", "source")).toBe("inputs/source/from-job/1");
    await expect(getJob("a/b")).rejects.toMatchObject({ status: 404 });
    const [upload, adopt, job] = await seen(server, 3);
    expect(upload.path).toBe("/api/jobs/upload?role=mask");
    expect(upload.headers["content-type"]).toBe("application/octet-stream");
    expect(upload.headers["x-kh-origin"]).toBe("create-chat");
    expect(adopt.headers["x-kh-origin"]).toBeUndefined();
    expect(job.path).toBe("/api/jobs/a%2Fb");
  });
});

describe("account, results, characters and speech", () => {
  it("reach their routes and read their answers", async () => {
    const server = await startCloud({}, "--polls-to-finish", "2");
    const { id } = await submitCloudJob(request, null);
    expect(await jobResultUrl(id)).toBeNull();
    expect(await jobResultState(id)).toEqual({ state: "ok", url: expect.stringContaining(id) });
    expect(await jobResultState("missing")).toEqual({ state: "retry" });
    expect(await jobResultUrl("missing")).toBeNull();
    expect(await cancelJob(id)).toEqual({ ok: true, refunded: false });
    expect(await getQuota()).toMatchObject({ remaining: { credits: 1000 } });

    const characters = await listCloudCharacters();
    expect(characters.map((c) => c.id)).toEqual(["lora-1"]);
    await deleteCloudCharacter("lora-1");
    expect(await listCloudCharacters()).toEqual([]);
    await expect(deleteCloudCharacter("lora-1")).rejects.toMatchObject({ status: 404, code: "not_found" });

    const audio = new Uint8Array(await cloudSpeech("Hello"));
    expect(new TextDecoder().decode(audio.slice(0, 4))).toBe("RIFF");
    const sent = await seen(server, 12);
    expect(sent.find((r) => r.path === "/api/speech")?.body).toBe(JSON.stringify({ text: "Hello" }));
    expect(sent.some((r) => r.method === "DELETE" && r.path === "/api/loras/lora-1")).toBe(true);
  });
});
