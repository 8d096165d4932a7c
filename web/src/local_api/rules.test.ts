import { describe, expect, it } from "vitest";
import { originsSummary, parseOrigins } from "./origins";
import { portProblem, startProblem, TOKEN_MISSING_TEXT } from "./port_rules";
import { agoText, curlExample, formatCount, readUsage, withoutCountsText } from "./usage_text";

describe("local API ports", () => {
  it.each([
    [8129, null],
    [1024, null],
    [65535, null],
    [80, "Ports below 1024 need administrator rights."],
    [1023, "Ports below 1024 need administrator rights."],
    [70000, "The highest possible port is 65535."],
    [8129.5, "The port has to be a whole number."],
    [Number.NaN, "The port has to be a whole number."],
    [11435, "Port 11435 belongs to the Remote Access server for your phone."],
    [11434, "Port 11434 belongs to Ollama."],
    [1234, "Port 1234 belongs to LM Studio."],
    [8127, "Port 8127 belongs to the Velto Engine (llama-server)."],
    [8188, "Port 8188 belongs to ComfyUI."],
    [5173, "Port 5173 belongs to a common web development server."],
    [5273, "Port 5273 belongs to the development server of this interface."],
  ])("port %s", (port, problem) => expect(portProblem(port)).toBe(problem));

  it("checks the token before the port", () => {
    expect(startProblem("  ", 80)).toBe(TOKEN_MISSING_TEXT);
    expect(startProblem("abc", 80)).toBe("Ports below 1024 need administrator rights.");
    expect(startProblem("abc", 8129)).toBeNull();
  });
});

describe("browser origins", () => {
  it.each([
    ["http://LocalHost:3000/ https://example.com/app *", ["http://localhost:3000"]],
    ["https://a.example, https://a.example\nhttp://b.example:8080", ["https://a.example", "http://b.example:8080"]],
    ["http://x.example/? http://y.example/#top http://user:pw@z.example ftp://f.example", []],
    ["localhost:3000 not-a-url", []],
    ["", []],
  ])("%j", (text, origins) => expect(parseOrigins(text)).toEqual(origins));

  it.each([
    [[], "Closed. No web page may read this API. Command-line tools and apps are unaffected."],
    [["http://localhost:3000"], "Open to http://localhost:3000 only."],
    [["http://a.example", "http://b.example"], "Open to 2 origins: http://a.example, http://b.example."],
  ])("summary of %j", (origins, text) => expect(originsSummary(origins)).toBe(text));
});

describe("usage figures", () => {
  const now = 10_000_000_000;
  it.each([
    [now - 59_000, "just now"],
    [now - 90_000, "2 min ago"],
    [now - 59 * 60_000, "59 min ago"],
    [now - 60 * 60_000, "1 h ago"],
    [now - 23 * 3_600_000, "23 h ago"],
    [now - 36 * 3_600_000, "2 d ago"],
  ])("last model at %d", (then, text) => expect(agoText(then, now)).toBe(text));

  it("writes numbers and the missing-counts sentence the en-US way", () => {
    expect(formatCount(1234567)).toBe("1,234,567");
    expect(withoutCountsText(1)).toBe("1 answer came without token counts from the model server, so the totals above leave them out.");
    expect(withoutCountsText(1200)).toMatch(/^1,200 answers came without/);
  });

  it("takes an answer with running false as stopped", () => {
    expect(readUsage({ running: false })).toBeNull();
    expect(readUsage({ requests: 2, failed: 1, lastModel: null, lastAt: null })).toMatchObject({ requests: 2, failed: 1, active: 0, lastModel: null });
  });

  it("builds a four-line example call that a shell can run", () => {
    const lines = curlExample("http://127.0.0.1:8129/v1", "tok").split("\n");
    expect(lines).toHaveLength(4);
    expect(lines[0]).toBe("curl http://127.0.0.1:8129/v1/chat/completions \\");
    expect(lines[1]).toContain("Authorization: Bearer tok");
    expect(lines[2]).toContain("Content-Type: application/json");
    const body = JSON.parse(lines[3].slice(lines[3].indexOf("'") + 1, lines[3].lastIndexOf("'")));
    expect(body).toEqual({ model: "ollama/smollm2:135m", messages: [{ role: "user", content: "hallo" }] });
  });
});
