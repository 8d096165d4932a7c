// The local API's cross-origin rule as a real browser applies it: a page
// from another loopback port may read "/v1/models" with the key only when
// its origin is on the allowed list.
import { createServer, type Server } from "node:http";
import type { AddressInfo } from "node:net";
import { expect, invoke, test } from "./fixtures";

const TOKEN = "e2e-local-api-token";

async function servePage(): Promise<{ server: Server; origin: string }> {
  const server = createServer((_request, response) => {
    response.writeHead(200, { "content-type": "text/html; charset=utf-8" });
    response.end("<!doctype html><title>other app</title><p>other app</p>");
  });
  await new Promise<void>((done) => server.listen(0, "127.0.0.1", done));
  return { server, origin: `http://127.0.0.1:${(server.address() as AddressInfo).port}` };
}

test("a listed origin reads the model list with the key; an unlisted one is blocked by the browser", async ({ velto, page }) => {
  const allowed = await servePage();
  const other = await servePage();
  try {
    await velto.start({ onboardingDone: true });
    await page.goto(velto.address);
    const started = (await invoke(page, "start_local_api", {
      port: 0,
      token: TOKEN,
      upstreams: [],
      corsOrigins: [` ${allowed.origin} `],
    })) as { running: boolean; baseUrl: string };
    expect(started.running).toBe(true);

    // Runs inside the page, so it takes everything it needs as its argument.
    const readModels = ([url, token]: [string, string]) =>
      fetch(url, { headers: { authorization: `Bearer ${token}` } }).then(
        async (answer) => ({ status: answer.status, body: await answer.json() }),
        (error: Error) => ({ failed: error.name }),
      );

    const apiPage = await page.context().newPage();
    await apiPage.goto(allowed.origin);
    const fromListed = await apiPage.evaluate(readModels, [`${started.baseUrl}/models`, TOKEN] as [string, string]);
    expect(fromListed).toEqual({ status: 200, body: { object: "list", data: [] } });

    await apiPage.goto(other.origin);
    const fromOther = await apiPage.evaluate(readModels, [`${started.baseUrl}/models`, TOKEN] as [string, string]);
    expect(fromOther).toEqual({ failed: "TypeError" });

    expect(await invoke(page, "stop_local_api")).toEqual({ running: false });
  } finally {
    allowed.server.close();
    other.server.close();
  }
});
