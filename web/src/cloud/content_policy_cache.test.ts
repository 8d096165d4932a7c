import { beforeEach, describe, expect, it, vi } from "vitest";
import { getContentPolicy } from "./jobs";

vi.mock("./jobs", async (original) => ({ ...(await original<typeof import("./jobs")>()), getContentPolicy: vi.fn() }));

const read = vi.mocked(getContentPolicy);
const record = (policy: "strict" | "soft" | "off") => ({ policy, ageConfirmedAt: null, ageConfirmationRequired: true });

// A fresh cache (and account store) for every test.
let cache: typeof import("./content_policy_cache").contentPolicyCache;
let account: typeof import("../stores/cloud_account_store").useCloudAccountStore;
beforeEach(async () => {
  vi.resetModules();
  read.mockReset();
  account = (await import("../stores/cloud_account_store")).useCloudAccountStore;
  account.getState().setSignedIn({ id: "u1", email: "" });
  cache = (await import("./content_policy_cache")).contentPolicyCache;
});

describe("the shared content policy", () => {
  it("answers every caller from one request and keeps the answer", async () => {
    read.mockResolvedValue(record("strict"));
    const heard: string[] = [];
    cache.subscribe((policy) => heard.push(policy));
    expect(cache.current()).toBeNull();
    expect(await Promise.all([cache.get(), cache.get(), cache.get()])).toEqual(["strict", "strict", "strict"]);
    expect(await cache.get()).toBe("strict");
    expect(read).toHaveBeenCalledTimes(1);
    expect(heard).toEqual(["strict"]);
  });

  it("a failed request answers soft and is asked again next time", async () => {
    read.mockRejectedValueOnce(new Error("offline")).mockResolvedValueOnce(record("off"));
    expect(await cache.get()).toBe("soft");
    expect(cache.current()).toBeNull();
    expect(await cache.get()).toBe("off");
  });

  it("set tells the listeners; another user starts over", async () => {
    const heard: string[] = [];
    cache.subscribe((policy) => heard.push(policy));
    cache.set("off");
    expect(heard).toEqual(["off"]);
    expect(await cache.get()).toBe("off");
    account.getState().setSignedIn({ id: "u2", email: "" });
    expect(cache.current()).toBeNull();
    read.mockResolvedValue(record("strict"));
    expect(await cache.get()).toBe("strict");
  });
});
