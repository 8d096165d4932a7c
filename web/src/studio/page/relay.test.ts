import { createServer, type IncomingMessage, type Server } from "node:http";
import type { AddressInfo } from "node:net";
import { afterAll, beforeAll, beforeEach, describe, expect, it } from "vitest";
import { Relay, RelayError } from "./relay";
import { hi3dCodeText, parseRelayText, relayDetail, relayErrorText } from "./relay_errors";
import type { ServiceId } from "./services";

// A relay stand-in on loopback: each test scripts the answers in order and
// reads back what arrived.
interface Seen {
  method: string;
  path: string;
  headers: IncomingMessage["headers"];
  body: string;
}
let server: Server;
let base = "";
let script: Array<{ status: number; body: string }>;
let seen: Seen[];

beforeAll(async () => {
  server = createServer((req, res) => {
    let body = "";
    req.on("data", (chunk) => (body += chunk));
    req.on("end", () => {
      seen.push({ method: req.method ?? "", path: req.url ?? "", headers: req.headers, body });
      const next = script.shift() ?? { status: 500, body: "no script" };
      res.writeHead(next.status, { "content-type": "application/json" });
      res.end(next.body);
    });
  });
  await new Promise<void>((resolve) => server.listen(0, "127.0.0.1", resolve));
  base = `http://127.0.0.1:${(server.address() as AddressInfo).port}`;
});
afterAll(() => new Promise<void>((resolve) => server.close(() => resolve())));
beforeEach(() => {
  script = [];
  seen = [];
});

function relay(options: { signedIn?: boolean; keys?: Partial<Record<ServiceId, string>>; clock?: { t: number } } = {}) {
  const asks = { count: 0 };
  const r = new Relay({
    session: () => (options.signedIn === false ? null : { api: base, token: "tok-1" }),
    key: (service) => (options.keys ?? { krea: "kr-1", hi3d: "id:secret" })[service] ?? null,
    askForSession: () => (asks.count += 1),
    now: options.clock ? () => options.clock!.t : undefined,
  });
  return { r, asks };
}

describe("relay call", () => {
  it("sends the session, the user's key and a JSON body to the service's relay path", async () => {
    script = [{ status: 200, body: '{"job_id":"k1"}' }];
    const { r } = relay();
    expect(await r.call("krea", "/generate/image/krea/krea-3", { prompt: "a fox" })).toEqual({ job_id: "k1" });
    expect(seen[0]).toMatchObject({ method: "POST", path: "/api/studio/krea/generate/image/krea/krea-3", body: '{"prompt":"a fox"}' });
    expect(seen[0].headers).toMatchObject({ authorization: "Bearer tok-1", "x-studio-key": "kr-1", "content-type": "application/json" });
  });

  it("sends a GET without a body, and form data unchanged", async () => {
    script = [{ status: 200, body: "{}" }, { status: 200, body: "{}" }];
    const { r } = relay({ keys: { meshy: "m-1" } });
    await r.call("meshy", "/openapi/v1/remesh/t1");
    const form = new FormData();
    form.set("mesh_url", "https://files.example/a.glb");
    await r.call("meshy", "/form", form);
    expect(seen[0].method).toBe("GET");
    expect(seen[1].headers["content-type"]).toMatch(/^multipart\/form-data/);
    expect(seen[1].body).toContain("https://files.example/a.glb");
  });

  it.each([
    ["signed out", { signedIn: false }, "Sign in to Velto AI first."],
    ["no key", { keys: {} }, "Add your Krea key first."],
  ])("refuses before sending when %s", async (_name, options, text) => {
    const { r } = relay(options);
    await expect(r.call("krea", "/x")).rejects.toThrow(text);
    expect(seen).toEqual([]);
  });

  it("a 401 saying not signed in asks the App for a session once and says so", async () => {
    script = [{ status: 401, body: '{"error":"Not signed in"}' }];
    const { r, asks } = relay();
    await expect(r.call("krea", "/x")).rejects.toThrow(new RelayError("Sign in to Velto AI first."));
    expect(asks.count).toBe(1);
  });

  it("an answer that is not JSON fails with its first 200 characters", async () => {
    script = [{ status: 400, body: `<html>${"x".repeat(300)}` }];
    const { r } = relay();
    const error = await r.call("krea", "/x").catch((e: Error) => e);
    expect(String((error as Error).message)).toBe(`<html>${"x".repeat(194)}`);
  });

  it("fetches a Hi3D access token once, reuses it for 40 minutes and refreshes once on a 401 code", async () => {
    const clock = { t: 0 };
    const { r } = relay({ clock });
    script = [
      { status: 200, body: '{"code":200,"data":{"accessToken":"h-1"}}' },
      { status: 200, body: '{"code":200,"data":{"task_id":"t1"}}' },
      { status: 200, body: '{"code":200,"data":{"state":"processing"}}' },
    ];
    await r.call("hi3d", "/open-api/v1/submit-task", { a: 1 });
    clock.t = 39 * 60_000;
    await r.call("hi3d", "/open-api/v1/query-task?task_id=t1");
    expect(seen.map((s) => s.path)).toEqual([
      "/api/studio/hi3d/open-api/v1/auth/token",
      "/api/studio/hi3d/open-api/v1/submit-task",
      "/api/studio/hi3d/open-api/v1/query-task?task_id=t1",
    ]);
    expect(seen[0].headers["x-studio-token"]).toBeUndefined();
    expect(seen[2].headers["x-studio-token"]).toBe("h-1");

    seen = [];
    script = [
      { status: 200, body: '{"code":401,"message":"token expired"}' },
      { status: 200, body: '{"code":200,"data":{"accessToken":"h-2"}}' },
      { status: 200, body: '{"code":200,"data":{}}' },
    ];
    await r.call("hi3d", "/open-api/v1/query-task?task_id=t1");
    expect(seen.map((s) => s.headers["x-studio-token"])).toEqual(["h-1", undefined, "h-2"]);

    seen = [];
    clock.t = 80 * 60_000;
    script = [
      { status: 200, body: '{"code":200,"data":{"accessToken":"h-3"}}' },
      { status: 200, body: '{"code":401,"message":"token expired"}' },
      { status: 200, body: '{"code":200,"data":{"accessToken":"h-4"}}' },
      { status: 200, body: '{"code":401,"message":"token expired"}' },
    ];
    await expect(r.call("hi3d", "/x")).rejects.toThrow("token expired");
    expect(seen).toHaveLength(4);
  });

  it.each([
    ['{"code":40010000,"message":"bad"}', "Hi3D did not accept your client id and secret. Paste them as clientID:clientSecret."],
    ['{"code":200,"data":{}}', "Hi3D did not return an access token."],
  ])("a token answer %s fails with its sentence", async (body, text) => {
    script = [{ status: 200, body }];
    const { r } = relay();
    await expect(r.call("hi3d", "/open-api/v1/submit-task", {})).rejects.toThrow(text);
  });
});

describe("relay answers", () => {
  it.each([
    [401, "no", "Krea did not accept your key. Check that it is correct, active, and has access to this feature. (no)"],
    [403, "", "Krea did not accept your key. Check that it is correct, active, and has access to this feature."],
    [401, "not signed in", "Sign in to Velto AI first."],
    [402, "", "Krea says your account is out of credits or compute. Top up there, then try again."],
    [409, "", "Krea is still busy with the last request. Wait a moment and try again."],
    [429, "slow", "Krea is rate limiting you. Wait a minute and try again."],
    [413, "", "That upload is too large. Try a smaller file."],
    [502, "", "Krea is having trouble right now. Try again in a bit."],
    [418, "", "Error 418"],
    [400, "y".repeat(250), "y".repeat(200)],
  ])("status %i with detail %j", (status, detail, text) => {
    expect(relayErrorText(status, "Krea", detail)).toBe(text);
  });

  it("cuts a key refusal's detail to 120 characters", () => {
    expect(relayErrorText(401, "Meshy", "z".repeat(200))).toMatch(/\(z{120}\)$/);
  });

  it.each([
    [{ error: { message: "a" }, message: "b" }, "a"],
    [{ error: "c", message: "b" }, "c"],
    [{ message: "b", msg: "d" }, "b"],
    [{ msg: "d", detail: "e" }, "d"],
    [{ detail: "e" }, "e"],
    [{ error: { code: 1 } }, ""],
  ])("takes the detail in order from %j", (body, detail) => {
    expect(relayDetail(body)).toBe(detail);
  });

  it("reads empty text as an empty answer and a bare value as data", () => {
    expect(parseRelayText("")).toEqual({});
    expect(parseRelayText("[1]")).toEqual({ data: [1] });
  });

  it.each([
    [200, "", null],
    [401, "", null],
    [30010000, "", "Hi3D says your balance is not enough. Top up there, then try again."],
    [555, "", "Hi3D error 555"],
    [555, "Busy", "Busy"],
  ])("Hi3D code %i", (code, message, text) => {
    expect(hi3dCodeText(code, message)).toBe(text);
  });
});
