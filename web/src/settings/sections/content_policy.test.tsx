import { act } from "react";
import { createRoot, type Root } from "react-dom/client";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { contentPolicyCache } from "../../cloud/content_policy_cache";
import { CloudJobError } from "../../cloud/errors";
import { getContentPolicy, setContentPolicy, type ContentPolicyRecord } from "../../cloud/jobs";
import { useCloudAccountStore } from "../../stores/cloud_account_store";
import { ContentPolicySection } from "./content_policy";

vi.mock("../../cloud/jobs", async (original) => ({
  ...(await original<typeof import("../../cloud/jobs")>()),
  getContentPolicy: vi.fn(),
  setContentPolicy: vi.fn(),
}));

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

const read = vi.mocked(getContentPolicy);
const save = vi.mocked(setContentPolicy);
let host: HTMLDivElement;
let root: Root;

// The account: what a read answers, what a save answers (or its failure).
function account(initial: ContentPolicyRecord) {
  let current = initial;
  read.mockImplementation(async () => current);
  save.mockImplementation(async (policy, ageConfirmed) => {
    current = {
      policy,
      ageConfirmedAt: policy === "off" && ageConfirmed ? "2026-03-04T10:00:00Z" : null,
      ageConfirmationRequired: current.ageConfirmationRequired,
    };
    // The save's own answer does not carry the date; the next read does.
    return { ...current, ageConfirmedAt: null };
  });
}

beforeEach(() => {
  read.mockReset();
  save.mockReset();
  useCloudAccountStore.getState().setSignedIn({ id: "u1", email: "ada@example.test" });
  host = document.createElement("div");
  document.body.appendChild(host);
  root = createRoot(host);
});
afterEach(() => {
  act(() => root.unmount());
  host.remove();
  useCloudAccountStore.getState().setSignedOut();
});

const settle = () => act(() => new Promise((resolve) => setTimeout(resolve, 0)));
const radio = (value: string) => host.querySelector(`input[value=${value}]`) as HTMLInputElement;
const checked = () => (host.querySelector("input:checked") as HTMLInputElement | null)?.value;
const button = (text: string) => [...host.querySelectorAll("button")].find((b) => b.textContent === text)!;
const choose = async (value: string) => {
  act(() => radio(value).click());
  await settle();
};

describe("content policy", () => {
  it("signed out, only the sign-in sentence", () => {
    useCloudAccountStore.getState().setSignedOut();
    act(() => root.render(<ContentPolicySection />));
    expect(host.textContent).toBe("Sign in to your Velto Cloud account to change this setting.");
  });

  it("shows Standard until the account answers, then the account's policy", async () => {
    let answer!: (record: ContentPolicyRecord) => void;
    read.mockImplementation(() => new Promise((resolve) => (answer = resolve)));
    act(() => root.render(<ContentPolicySection />));
    expect(checked()).toBe("soft");
    expect(host.textContent).toContain("Requires an age confirmation.");
    await act(async () => answer({ policy: "strict", ageConfirmedAt: null, ageConfirmationRequired: false }));
    expect(checked()).toBe("strict");
    expect(host.textContent).not.toContain("Requires an age confirmation.");
  });

  it("Off asks for the age first; Cancel sends nothing, the confirmation sends it and shows the date", async () => {
    account({ policy: "soft", ageConfirmedAt: null, ageConfirmationRequired: true });
    const heard: string[] = [];
    const stop = contentPolicyCache.subscribe((policy) => heard.push(policy));
    act(() => root.render(<ContentPolicySection />));
    await settle();

    await choose("off");
    expect(host.querySelector("[data-kh-age-confirmation]")?.textContent).toContain(
      "Confirm that you are 18 or older and that you are turning this off for yourself.",
    );
    act(() => button("Cancel").click());
    expect(host.querySelector("[data-kh-age-confirmation]")).toBeNull();
    expect(save).not.toHaveBeenCalled();
    expect(checked()).toBe("soft");

    await choose("off");
    act(() => button("I am 18 or older").click());
    await settle();
    expect(save).toHaveBeenCalledWith("off", true);
    expect(checked()).toBe("off");
    expect(heard).toEqual(["off"]);
    expect(contentPolicyCache.current()).toBe("off");
    const day = new Date("2026-03-04T10:00:00Z").toLocaleDateString();
    expect(host.textContent).toContain(`Age confirmed on ${day}. Switching to another option clears that confirmation.`);

    // Any other choice saves at once.
    await choose("strict");
    expect(save).toHaveBeenLastCalledWith("strict", false);
    expect(host.textContent).not.toContain("Age confirmed on");
    stop();
  });

  it.each([
    { failure: new CloudJobError("request failed (500)", { status: 500 }), shown: "Could not save the setting." },
    { failure: new Error(""), shown: "Could not save the setting." },
    { failure: new CloudJobError("Policy changes are paused.", { status: 503 }), shown: "Policy changes are paused." },
  ])("a failed save shows $shown", async ({ failure, shown }) => {
    read.mockResolvedValue({ policy: "soft", ageConfirmedAt: null, ageConfirmationRequired: true });
    save.mockRejectedValue(failure);
    act(() => root.render(<ContentPolicySection />));
    await settle();
    await choose("strict");
    expect(host.textContent).toContain(shown);
    expect(checked()).toBe("soft");
    expect(radio("strict").disabled).toBe(false);
  });
});
