import { afterEach, describe, expect, it, vi } from "vitest";

vi.mock("../bridge/backend", () => ({ backendCall: vi.fn() }));
vi.mock("../cloud", () => ({ cloudFetch: vi.fn() }));

import { backendCall } from "../bridge/backend";
import { cloudFetch } from "../cloud";
import { sendSwitchEvent } from "./usage_ping";

afterEach(() => vi.resetAllMocks());

describe("sendSwitchEvent", () => {
  it("counts the event and tells the cloud, with a 5 s limit", () => {
    vi.mocked(backendCall).mockResolvedValue(null);
    vi.mocked(cloudFetch).mockResolvedValue(new Response("{}"));
    sendSwitchEvent("cloud_switch_arm");
    expect(backendCall).toHaveBeenCalledWith("funnel_ping", { event: "cloud_switch_arm" });
    expect(cloudFetch).toHaveBeenCalledWith(
      "/api/funnel/switch",
      expect.objectContaining({ method: "POST", body: JSON.stringify({ event: "cloud_switch_arm" }), timeoutMs: 5_000 }),
    );
  });

  it.each([
    ["both reject", () => {
      vi.mocked(backendCall).mockRejectedValue(new Error("no backend"));
      vi.mocked(cloudFetch).mockRejectedValue(new Error("Not signed in."));
    }],
    ["both throw at once", () => {
      vi.mocked(backendCall).mockImplementation(() => {
        throw new Error("no bridge");
      });
      vi.mocked(cloudFetch).mockImplementation(() => {
        throw new Error("offline");
      });
    }],
  ])("never fails the caller when %s", async (_name, setUp) => {
    setUp();
    const unhandled = vi.fn();
    process.on("unhandledRejection", unhandled);
    expect(() => sendSwitchEvent("cloud_switch_enter")).not.toThrow();
    await new Promise((resolve) => setTimeout(resolve, 10));
    process.off("unhandledRejection", unhandled);
    expect(unhandled).not.toHaveBeenCalled();
  });
});
