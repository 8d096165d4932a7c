// The search commands through the bridge of `velto --browser`: the fetch
// guard's refusal, the search ladder against the search stand-in (named by
// KH_SEARCH_ENDPOINTS, which test builds honour), the local search engine's
// install without Docker, and its probe inside a private network namespace.
import { spawn, type ChildProcess } from "node:child_process";
import { mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { chromium } from "@playwright/test";
import { CHROMIUM_ARGS, expect, invoke, test } from "./fixtures";
import { PrivateNetwork } from "./private_network";

const STANDIN = resolve(dirname(fileURLToPath(import.meta.url)), "..", "..", "tests", "standins", "search", "server.py");

async function searchStandin(routes: unknown): Promise<{ child: ChildProcess; base: string; dir: string }> {
  const dir = mkdtempSync(join(tmpdir(), "velto-search-"));
  const script = join(dir, "script.json");
  writeFileSync(script, JSON.stringify({ routes }));
  const child = spawn("/usr/bin/python3", [STANDIN, "--script", script], { stdio: ["ignore", "pipe", "pipe"] });
  const port = await new Promise<string>((done, reject) => {
    let text = "";
    const timer = setTimeout(() => reject(new Error(`the search stand-in did not start: ${text}`)), 15_000);
    child.stdout!.on("data", (data) => {
      text += data.toString();
      const match = text.match(/listening on (\d+)/);
      if (match) {
        clearTimeout(timer);
        done(match[1]);
      }
    });
  });
  return { child, base: `http://127.0.0.1:${port}`, dir };
}

test("web_fetch refuses the user's own machine", async ({ velto, page }) => {
  await velto.start({ onboardingDone: true });
  await page.goto(velto.address);
  await expect(invoke(page, "web_fetch", { url: "http://localhost/" })).rejects.toThrow(
    "Blocked: localhost access not allowed for external fetch",
  );
});

test("web_search answers the hits of the configured services", async ({ velto, page }) => {
  const standin = await searchStandin({
    "/brave/res/v1/web/search": [
      { status: 200, json: { web: { results: [{ title: "<b>Hit</b>", url: "https://hit.example/", description: "about it" }] } } },
    ],
  });
  try {
    const endpoints = join(standin.dir, "endpoints.json");
    writeFileSync(endpoints, JSON.stringify({ brave: `${standin.base}/brave`, tavily: `${standin.base}/tavily`, duckduckgo: `${standin.base}/ddg`, wikipedia: `${standin.base}/wiki-{lang}` }));
    await velto.start({ onboardingDone: true, env: { KH_SEARCH_ENDPOINTS: endpoints } });
    await page.goto(velto.address);
    const reply = await invoke(page, "web_search", { query: "velto", provider: "brave", braveApiKey: "key" });
    expect(reply).toEqual({ results: [{ title: "Hit", url: "https://hit.example/", snippet: "about it" }], provider: "brave" });
  } finally {
    standin.child.kill("SIGTERM");
    rmSync(standin.dir, { recursive: true, force: true });
  }
});

test("install_searxng without Docker ends failed", async ({ velto, page }) => {
  // An empty PATH folder and the system folders only: no docker client at all.
  await velto.start({ onboardingDone: true, env: { PATH: `${velto.fakesDir}:/usr/bin:/bin` } });
  await page.goto(velto.address);
  expect(await invoke(page, "install_searxng")).toEqual({ status: "installing" });
  await expect
    .poll(async () => invoke(page, "searxng_status"), { timeout: 15_000 })
    .toEqual({ status: "failed", logs: ["Pulling SearXNG Docker image...", "[SearXNG] Docker pull failed. Is Docker installed?"] });
});

test.describe("the local search engine's probe", () => {
  test.skip(!PrivateNetwork.available(), "needs root for a private network namespace");

  test("search_status is false when nothing answers on its port", async ({ velto }) => {
    const net = new PrivateNetwork();
    await net.start();
    try {
      await velto.start({ onboardingDone: true, wrap: net.enter });
      const browser = await chromium.launch({ executablePath: net.chromiumPath(), args: CHROMIUM_ARGS, headless: true });
      try {
        const page = await (await browser.newContext()).newPage();
        await page.goto(velto.address);
        expect(await invoke(page, "search_status")).toEqual({ searxng: false });
      } finally {
        await browser.close();
      }
    } finally {
      await net.stop();
    }
  });
});
