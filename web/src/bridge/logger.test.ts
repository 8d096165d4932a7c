import { afterEach, describe, expect, it, vi } from "vitest";
import { installFakeShell, type FakeShell } from "./test_shell";
import { resetBridgeForTests } from "./backend";
import { logger, redactContext } from "./logger";

let shell: FakeShell | null = null;
afterEach(() => {
  shell?.uninstall();
  shell = null;
  resetBridgeForTests();
  vi.restoreAllMocks();
});

describe("logger", () => {
  it("forwards warn, error and event with secrets redacted; drops debug; ignores forwarding failures", async () => {
    vi.spyOn(console, "error").mockImplementation(() => {});
    const log = vi.spyOn(console, "log").mockImplementation(() => {});
    shell = installFakeShell({ log_write: () => Promise.reject("not available") });
    logger.debug("[x] quiet");
    logger.info("[x] info only");
    logger.warn("[x] warned", { apiKey: "sk-1", nested: { password: "pw", keep: 1 } });
    logger.error("[x] failed", { err: new TypeError("bad") });
    logger.event("x.happened");
    await new Promise((r) => setTimeout(r, 0));
    const calls = shell.calls.map((c) => c.args);
    expect(calls).toEqual([
      { level: "warn", target: "frontend", message: '[x] warned {"apiKey":"[REDACTED]","nested":{"password":"[REDACTED]","keep":1}}' },
      expect.objectContaining({ level: "error" }),
      { level: "info", target: "frontend", message: "x.happened" },
    ]);
    expect(JSON.parse((calls[1].message as string).slice("[x] failed ".length)).err).toMatchObject({
      name: "TypeError",
      message: "bad",
    });
    const line = JSON.parse(log.mock.calls[0][0] as string);
    expect(line).toMatchObject({ level: "info", msg: "[x] info only" });
  });

  it("redacts to depth 6 by key words, in any case", () => {
    const deep = { a: { b: { c: { d: { e: { Authorization: "x", f: { token: "kept at depth 6" } } } } } } };
    const out = redactContext(deep) as typeof deep;
    expect(out.a.b.c.d.e.Authorization).toBe("[REDACTED]");
    expect(redactContext({ SERVICE_ROLE_key: "k", private_key: "p", Cookie: "c", list: [{ secret: "s" }] })).toEqual({
      SERVICE_ROLE_key: "[REDACTED]",
      private_key: "[REDACTED]",
      Cookie: "[REDACTED]",
      list: [{ secret: "[REDACTED]" }],
    });
  });

  it("a context that cannot be serialised still forwards the message", async () => {
    vi.spyOn(console, "error").mockImplementation(() => {});
    shell = installFakeShell({ log_write: () => null });
    const cyclic: Record<string, unknown> = {};
    let node = cyclic;
    for (let i = 0; i < 8; i++) node = node.next = {};
    node.next = cyclic;
    logger.warn("[x] cyclic", { cyclic });
    await new Promise((r) => setTimeout(r, 0));
    expect(shell.calls[0].args.message).toBe("[x] cyclic [context not serialisable]");
  });
});
