import { describe, expect, it } from "vitest";
import { parseProxyHttpError } from "./backend";
import { normalizeOllamaBase } from "../backends/ollama/address";
import { errorStatus, isNonRetryableError, retryDelayMs } from "./http_status";
import { isDirectFetchAllowed, isLoopbackHost, isPrivateOrLanHost } from "./hosts";
import { isRefusedConnection, isUnreachableError, notAnsweringText, windowForClass } from "./local_transport";
import { isPlaceholderAnswer } from "./placeholder";
import { ROUTES } from "./routes";
import { backoffDelayMs, clampFirstReplySeconds, firstReplyTimeoutMs } from "./timing";

describe("host rules", () => {
  it.each([
    ["100.64.0.1", true], ["10.1.2.3", true], ["[fd12::1]", true], ["fe80::1", true], ["studio-pc", true],
    ["nas.local", true], ["127.0.0.1", true], ["169.254.1.1", false], ["8.8.8.8", false], ["256.1.1.1", false],
    ["2001:db8::1", false], ["api.example.org", false], ["", false],
  ])("isPrivateOrLanHost(%s) = %s", (host, expected) => {
    expect(isPrivateOrLanHost(host)).toBe(expected);
  });
  it("loopback and direct-fetch hosts", () => {
    expect(isLoopbackHost("[::1]")).toBe(true);
    expect(isLoopbackHost("app.localhost")).toBe(true);
    expect(isLoopbackHost("10.0.0.1")).toBe(false);
    expect(isDirectFetchAllowed("api.openai.com")).toBe(true);
    expect(isDirectFetchAllowed("cdn-lfs.huggingface.co")).toBe(true);
    expect(isDirectFetchAllowed("evil-huggingface.co")).toBe(false);
    expect(isDirectFetchAllowed("")).toBe(false);
  });
});

describe("proxy texts and Ollama base", () => {
  it.each([
    ["HTTP 401: nope", { status: 401, body: "nope" }],
    ["proxy_localhost failed: HTTP 503: busy\nline", { status: 503, body: "busy\nline" }],
    ["HTTP 999: x", null],
    ["upstream sent nothing for 600 s", null],
  ])("parseProxyHttpError(%j)", (text, expected) => {
    expect(parseProxyHttpError(text)).toEqual(expected);
  });
  it.each([
    ["192.168.1.5:11434/", "http://192.168.1.5:11434"],
    ["", "http://localhost:11434"],
    ["  HTTPS://box:1//  ", "HTTPS://box:1"],
  ])("normalizeOllamaBase(%j)", (text, expected) => {
    expect(normalizeOllamaBase(text)).toBe(expected);
  });
});

describe("timing and transport functions", () => {
  it.each([
    [0, 0], [10, 30000], [100000, 86400000], [600, 600000], ["x", 600000], [45.9, 45000],
  ])("first reply limit for %j is %d ms", (value, ms) => {
    expect(firstReplyTimeoutMs({ chatFirstReplyTimeoutSeconds: value })).toBe(ms);
  });
  it("clamps and backs off", () => {
    expect(clampFirstReplySeconds(Number.NaN)).toBe(600);
    expect(clampFirstReplySeconds(-5)).toBe(0);
    expect(firstReplyTimeoutMs({})).toBe(600000);
    expect(backoffDelayMs(0)).toBe(1500);
    expect(backoffDelayMs(2)).toBe(6000);
    expect(backoffDelayMs(100)).toBe(60000);
    expect(backoffDelayMs(-1)).toBe(1500);
  });
  it.each([
    ["chat", 131072, undefined, 16384], ["embed", 131072, undefined, 32768], ["embed", 4096, undefined, 8192],
    ["chat", 4096, 65536, 65536], ["chat", 0, undefined, 16384], ["embed", 0, undefined, 16384],
  ])("windowForClass(%s, %d, %s) = %d", (cls, max, override, expected) => {
    expect(windowForClass(cls, max, override)).toBe(expected);
  });
  it.each([
    ["error sending request for url (http://127.0.0.1:8127/v1)", "http://127.0.0.1:8127", true],
    ["error sending request for url (http://127.0.0.1:9999/v1)", "http://127.0.0.1:8127", false],
    ["connection refused by 127.0.0.1", "http://127.0.0.1:8127", true],
    ["ECONNREFUSED", "http://127.0.0.1:8127", false],
    ["model not found on 127.0.0.1:8127", "http://127.0.0.1:8127", false],
    ["failed to fetch localhost", "", false],
  ])("isUnreachableError(%j, %s) = %s", (text, base, expected) => {
    expect(isUnreachableError(new Error(text), base)).toBe(expected);
  });
  it.each([
    ["proxy_localhost: Failed to connect to 127.0.0.1 port 8127 after 0 ms: Couldn't connect to server", true],
    ["connect ECONNREFUSED 127.0.0.1:11434", true],
    ["No connection could be made because the target machine actively refused it.", true],
    ["proxy_localhost: Operation timed out after 2000 milliseconds", false],
    ["host not allowed", false],
  ])("isRefusedConnection(%j) = %s", (text, expected) => {
    expect(isRefusedConnection(text)).toBe(expected);
  });
  it.each([
    ["set_download_limit is not available in this version yet.", true],
    [new Error("start_tunnel is not available in this version yet."), true],
    ["the download limit is not available in this version yet. Try later", false],
    ["Command set_download_limit not found", false],
    [undefined, false],
  ])("isPlaceholderAnswer(%j) = %s", (error, expected) => {
    expect(isPlaceholderAnswer(error)).toBe(expected);
  });
  it("texts name the address", () => {
    expect(notAnsweringText("Ollama", "http://localhost:11434/api")).toMatch(/^Ollama is not answering on localhost:11434\. /);
  });
  it("status helpers", () => {
    expect(errorStatus({ statusCode: 404 })).toBe(404);
    expect(errorStatus("x")).toBe(0);
    expect(retryDelayMs({ retryAfterMs: 10 }, 3)).toBe(250);
    expect(retryDelayMs({}, 3)).toBe(4500);
    expect(isNonRetryableError({ code: "first_reply_timeout" })).toBe(true);
    expect(isNonRetryableError({ status: 429 })).toBe(false);
    expect(isNonRetryableError({ status: 401, provider: "re-durer" })).toBe(false);
    expect(isNonRetryableError({ status: 404 })).toBe(true);
    expect(isNonRetryableError({ status: 500 })).toBe(false);
  });
});

describe("route table", () => {
  it("maps names to paths and methods", () => {
    const names = Object.keys(ROUTES);
    expect(names).toHaveLength(160);
    expect(names.filter((n) => ROUTES[n].method === "GET")).toHaveLength(52);
    expect(ROUTES.start_comfyui).toEqual({ path: "/local-api/start-comfyui", method: "POST" });
    expect(ROUTES.whisper_status.path).toBe("/local-api/transcribe-status");
    expect(ROUTES.ollama_search).toEqual({ path: "/ollama-search", method: "GET" });
    expect(ROUTES.fetch_external.path).toBe("/local-api/proxy-download");
    expect(ROUTES.screenshot.method).toBe("GET");
  });
});
