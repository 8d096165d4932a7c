import { beforeEach, describe, expect, it } from "vitest";
import { useCloudAccountStore } from "../stores/cloud_account_store";
import {
  chatAllowanceGeneration,
  getChatAllowance,
  readFastTierLimits,
  recordChatAllowance,
  resetChatAllowance,
} from "./allowance";

const headers = (values: Record<string, string>) => new Headers(values);
const billed = (billing: string, remaining: string) =>
  headers({ "x-kh-chat-billing": billing, "x-kh-flash-remaining": remaining });

beforeEach(() => resetChatAllowance());

describe("chat allowance", () => {
  it.each([
    { name: "flash with tokens left", h: billed("flash", "1200"), entry: { billing: "flash", remaining: 1200, ok: true } },
    { name: "credits with none left", h: billed("credits", "0"), entry: { billing: "credits", remaining: 0, ok: true } },
    { name: "an unknown billing mode", h: billed("free", "5"), entry: undefined },
    { name: "a negative remainder", h: billed("flash", "-1"), entry: undefined },
    { name: "a fractional remainder", h: billed("flash", "2.5"), entry: undefined },
    { name: "billing without a remainder", h: headers({ "x-kh-chat-billing": "flash" }), entry: undefined },
    { name: "a remainder without billing", h: headers({ "x-kh-flash-remaining": "5" }), entry: undefined },
  ])("records $name", ({ h, entry }) => {
    recordChatAllowance("c1", h, true);
    expect(getChatAllowance("c1")).toEqual(entry);
  });

  it("keeps the 32 most recently recorded conversations", () => {
    for (let i = 0; i < 33; i++) recordChatAllowance(`c${i}`, billed("flash", String(i)), true);
    // c1 answered again: it becomes the newest, so c2 is the next to go.
    recordChatAllowance("c1", billed("credits", "0"), false);
    recordChatAllowance("c33", billed("flash", "33"), true);
    expect(getChatAllowance("c0")).toBeUndefined();
    expect(getChatAllowance("c2")).toBeUndefined();
    expect(getChatAllowance("c1")).toEqual({ billing: "credits", remaining: 0, ok: false });
    expect(getChatAllowance("c3")?.remaining).toBe(3);
    expect(getChatAllowance("c33")?.remaining).toBe(33);
  });

  it("drops everything when the user changes and ignores answers started before", () => {
    useCloudAccountStore.getState().setSignedIn({ id: "u1", email: "a@x" });
    recordChatAllowance("c1", billed("flash", "10"), true);
    const startedFor = chatAllowanceGeneration();

    useCloudAccountStore.getState().setSignedIn({ id: "u2", email: "b@x" });

    expect(getChatAllowance("c1")).toBeUndefined();
    expect(recordChatAllowance("c2", billed("flash", "9"), true, startedFor)).toBe(false);
    expect(getChatAllowance("c2")).toBeUndefined();
    expect(recordChatAllowance("c2", billed("flash", "9"), true, chatAllowanceGeneration())).toBe(true);
  });
});

describe("fast-tier limits", () => {
  const tier = { sessions_only: true, concurrent_requests: 1, daily_tokens: 500000, default_max_output: 4096, request_seconds: 120 };
  it.each([
    { name: "a session-only single-request tier", quota: { flash: tier }, billing: "flash", ok: true },
    { name: "credit billing", quota: { flash: tier }, billing: "credits", ok: false },
    { name: "a tier open to API keys", quota: { flash: { ...tier, sessions_only: false } }, billing: "flash", ok: false },
    { name: "two concurrent requests", quota: { flash: { ...tier, concurrent_requests: 2 } }, billing: "flash", ok: false },
    { name: "a zero limit", quota: { flash: { ...tier, request_seconds: 0 } }, billing: "flash", ok: false },
    { name: "a limit over ten million", quota: { flash: { ...tier, daily_tokens: 10_000_001 } }, billing: "flash", ok: false },
    { name: "a fractional limit", quota: { flash: { ...tier, default_max_output: 1.5 } }, billing: "flash", ok: false },
    { name: "a limit given as text", quota: { flash: { ...tier, daily_tokens: "500000" } }, billing: "flash", ok: false },
  ])("accepts the limits of $name: $ok", ({ quota, billing, ok }) => {
    const limits = readFastTierLimits(quota, billing);
    expect(limits).toEqual(ok ? { dailyTokens: 500000, defaultMaxOutput: 4096, requestSeconds: 120, billingKey: "flash" } : null);
  });
});
