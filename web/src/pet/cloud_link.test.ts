import { describe, expect, it } from "vitest";
import { CloudLink, viewBalance } from "../../pet/cloud_link";

function stubFetch(answers: Record<string, { status: number; body?: unknown }[]>) {
  const calls: { method: string; url: string; headers: Record<string, string>; body?: string }[] = [];
  const fetchStub = (async (url: string, init: RequestInit) => {
    calls.push({ method: init.method ?? "GET", url, headers: (init.headers ?? {}) as Record<string, string>, body: init.body as string | undefined });
    const key = `${init.method ?? "GET"} ${new URL(url).pathname}`;
    const answer = answers[key]?.shift() ?? { status: 500 };
    return new Response(answer.body === undefined ? null : JSON.stringify(answer.body), { status: answer.status });
  }) as unknown as typeof fetch;
  return { calls, fetchStub };
}

describe("the pet's account link", () => {
  it("signs every call but the catalogue and strips the base's trailing slashes", async () => {
    const { calls, fetchStub } = stubFetch({ "GET /api/pet/catalog": [{ status: 200, body: { items: [] } }], "POST /api/pet/cores": [{ status: 200, body: { granted: 10 } }] });
    const link = new CloudLink({ askForToken: () => {}, fetch: fetchStub });
    expect(link.setAuth("http://127.0.0.1:9/", "tok")).toBe(true);
    expect(await link.catalogue()).toEqual([]);
    expect(await link.earn("trick")).toEqual({ granted: 10 });
    expect(calls[0]).toMatchObject({ url: "http://127.0.0.1:9/api/pet/catalog", headers: {} });
    expect(calls[1]).toMatchObject({ headers: { authorization: "Bearer tok", "content-type": "application/json" }, body: '{"action":"trick"}' });
  });

  it("unlinks on a 401, asks the host once, and links again with the new token", async () => {
    let asked = 0;
    const { fetchStub } = stubFetch({ "GET /api/pet/state": [{ status: 401 }], "POST /api/pet/cores": [{ status: 401 }], "PUT /api/pet/state": [{ status: 204 }] });
    const link = new CloudLink({ askForToken: () => (asked += 1), fetch: fetchStub });
    link.setAuth("http://127.0.0.1:9", "old");
    link.markSynced();
    expect(await link.load()).toBeNull();
    expect(link.linked).toBe(false);
    expect(await link.earn("misc")).toBeNull(); // not sent: no token
    expect(asked).toBe(1);
    expect(link.setAuth("http://127.0.0.1:9", "new")).toBe(true);
    expect(link.markSynced()).toBe(false); // the resynchronisation is silent
    expect(await link.save({ head: "crown" }, 0.5, 0.5)).toBe(true);
  });

  it.each([
    ["a 503 of the state", "GET /api/pet/state", (link: CloudLink) => link.load()],
    // The catalogue is sent without the token, so its 401 says nothing of it.
    ["a 401 of the public catalogue", "GET /api/pet/catalog", (link: CloudLink) => link.catalogue()],
  ])("keeps the link through %s", async (_, route, call) => {
    const { fetchStub } = stubFetch({ [route]: [{ status: route.endsWith("catalog") ? 401 : 503 }] });
    const link = new CloudLink({ askForToken: () => { throw new Error("not expected"); }, fetch: fetchStub });
    link.setAuth("http://127.0.0.1:9", "tok");
    expect(await call(link)).toBeNull();
    expect(link.linked).toBe(true);
  });

  it.each([
    [{ balance: 12, earnedMonth: 40 }, 12],
    [{ balance: "12", earnedMonth: 40 }, 40],
    [{}, null],
  ])("shows the balance of %j as %s", (view, expected) => {
    expect(viewBalance(view as never)).toBe(expected);
  });
});
