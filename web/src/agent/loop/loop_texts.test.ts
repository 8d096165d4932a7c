import { describe, expect, it } from "vitest";
import { hasNoNativeTools, resetNoThinkingMarks } from "../../chat/capabilities";
import { ProviderError } from "../../errors/provider_errors";
import type { ToolCallResult } from "../types";
import { agentErrorText } from "./errors";
import { groupedToolList } from "./prompt";
import { CONNECTION_LOST_TEXT, DECLINED_TEXT, DID_NOT_RUN_TEXT, NO_RESPONSE_TEXT, SIGNED_OUT_TEXT, TOOLS_REFUSED_CLOUD_TEXT, TOOLS_REFUSED_LOCAL_TEXT, fedBackText, runSummary, truncateResult } from "./texts";
import { agentTransportFor } from "./transport";
import { unbackedLinks, unbackedLinksSteer, unbackedLinksWarning } from "./unbacked_links";

const result = (toolName: string, status: ToolCallResult["status"], path?: string, extra: Partial<ToolCallResult> = {}): ToolCallResult => ({
  id: "x",
  startedAt: 0,
  completedAt: 0,
  durationMs: 0,
  toolName,
  status,
  dispatchedArgs: path ? { path } : {},
  ...extra,
});

describe("fed-back texts", () => {
  it("cuts long results around the middle, keeping 66 % from the head", () => {
    const text = "h".repeat(1000) + "t".repeat(1000);
    const cut = truncateResult(text, 1500);
    expect(cut.startsWith("h".repeat(990) + "…[truncated 500 chars]…")).toBe(true);
    expect(cut.endsWith("t".repeat(510))).toBe(true);
    expect(truncateResult("short", 1500)).toBe("short");
    expect(fedBackText(result("file_read", "completed", "a", { result: "x".repeat(70_000) })).length).toBeLessThan(60_100);
  });

  it.each([
    [result("shell_execute", "rejected", undefined, { error: "User rejected tool call" }), DECLINED_TEXT],
    [result("file_read", "failed", "a", { error: "No such file", errorHint: "List the folder first" }), `No such file, List the folder first\n\n${DID_NOT_RUN_TEXT}`],
    [result("file_read", "failed", "a"), `Tool failed\n\n${DID_NOT_RUN_TEXT}`],
    [result("file_read", "cached", "a", { result: "same" }), "same"],
  ])("%#", (input, expected) => {
    expect(fedBackText(input)).toBe(expected);
  });
});

describe("run summary", () => {
  it.each([
    [[result("file_write", "completed", "a"), result("file_read", "completed", "b"), result("web_search", "completed")], "Task completed: 1 file written, 1 file read, 1 operation completed."],
    [
      [result("file_write", "completed", "a"), result("file_write", "completed", "a"), result("file_write", "completed", "b"), result("file_write", "completed", "b"), result("file_write", "completed", "c"), result("file_write", "completed", "c"), result("shell_execute", "failed")],
      "Task partly done: 3 files written. 1 step failed. a was written 2×, b was written 2×, and 1 more — only the last version is on disk.",
    ],
    [[result("shell_execute", "failed"), result("shell_execute", "failed")], "That did not work out. 2 steps failed, nothing else ran."],
    [[], NO_RESPONSE_TEXT],
  ])("%#", (results, expected) => {
    expect(runSummary(results)).toBe(expected);
  });
});

describe("error texts in order", () => {
  const local = { modelId: "qwen3", providerId: "ollama", isLocal: true };
  const cloud = { modelId: "big", providerId: "re-durer", isLocal: false, plan: { done: 2, total: 5 } };
  it.each([
    ["tools refused locally", new ProviderError("model does not support tools", { provider: "ollama", code: "network" }), local, TOOLS_REFUSED_LOCAL_TEXT],
    ["tools refused in the cloud", new ProviderError("x", { provider: "re-durer", code: "tools_unsupported" as never }), cloud, TOOLS_REFUSED_CLOUD_TEXT],
    ["signed out with a plan", new ProviderError("401", { provider: "re-durer", code: "auth", status: 401 }), cloud, `${SIGNED_OUT_TEXT}\n\nThe plan stopped at 2 of 5. Everything finished so far stays in this chat. After signing in, send a new message naming only what is still left, rather than the original prompt.`],
    ["connection lost", new Error("TypeError: Failed to fetch"), local, `${CONNECTION_LOST_TEXT}\n\nCheck that Ollama / LM Studio is running (and the model still loads), then send the message again.\n\nDetails: TypeError: Failed to fetch`],
    ["anything else", new Error("odd"), local, "Agent error: odd"],
  ])("%s", (_name, error, facts, expected) => {
    expect(agentErrorText(error, facts)).toBe(expected);
  });

  it("is silent for an abort and marks a local model that refused tools", () => {
    resetNoThinkingMarks();
    expect(agentErrorText(new DOMException("stop", "AbortError"), local)).toBeNull();
    agentErrorText(new Error("registry: qwen3 does not support tools"), local);
    expect(hasNoNativeTools("qwen3")).toBe(true);
    expect(agentTransportFor("qwen3").format).toBe("hermes_xml");
    resetNoThinkingMarks();
    expect(agentTransportFor("qwen3").format).toBe("native");
  });
});

it("groups the tool list and leaves empty groups out", () => {
  expect(
    groupedToolList([
      { name: "file_read", category: "filesystem" },
      { name: "shell_execute", category: "terminal" },
      { name: "screenshot", category: "desktop" },
      { name: "system_info", category: "system" },
      { name: "x", category: "mystery" as never },
    ]),
  ).toBe("- Files: file_read\n- Shell and git: shell_execute\n- System: screenshot, system_info\n- Other: x");
});

describe("unbacked links", () => {
  it("compares without scheme, www, fragment, trailing slash and case", () => {
    expect(unbackedLinks("See https://www.Example.com/a/#top and http://other.org/x.", ["found example.com/a at https://example.com/a/"])).toEqual(["http://other.org/x"]);
  });

  it.each([
    [["https://a.org/x"], "This link came from the model, not from any tool result: a.org/x"],
    [
      ["https://a.org", "https://b.org", `https://${"c".repeat(70)}.org`, "https://d.org", "https://e.org"],
      `5 links came from the model, not from any tool result: a.org, b.org, ${"c".repeat(57)}... and 2 more`,
    ],
  ])("%#", (links, expected) => {
    expect(unbackedLinksWarning(links)).toBe(expected);
  });

  it("steers with the singular and plural forms", () => {
    expect(unbackedLinksSteer(["https://a.org"])).toContain("presents a link that no tool returned in this run: https://a.org. ");
    expect(unbackedLinksSteer(["https://a.org", "https://b.org"])).toContain("2 links that no tool returned");
    expect(unbackedLinksSteer(["https://a.org", "https://b.org"])).toContain("without these links and say");
  });
});
