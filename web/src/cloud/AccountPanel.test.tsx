import { act } from "react";
import { createRoot, type Root } from "react-dom/client";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { useCloudAccountStore } from "../stores/cloud_account_store";
import { accountFacts, quotaLine } from "./account_check";
import { AccountPanel } from "./AccountPanel";
import { getMe } from "./jobs";
import { cloudAuthClient, signInWithBrowser, signOutOfCloud } from "./session";

vi.mock("./jobs", async (original) => ({ ...(await original<typeof import("./jobs")>()), getMe: vi.fn() }));
vi.mock("./session", async (original) => ({
  ...(await original<typeof import("./session")>()),
  cloudAuthClient: vi.fn(),
  signInWithBrowser: vi.fn(),
  signOutOfCloud: vi.fn(),
}));

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

const SESSION = { access_token: "t", refresh_token: "r", expires_at: 2e9, token_type: "bearer", user: { id: "u1", email: "ada@example.test" } };

let host: HTMLDivElement;
let root: Root;
beforeEach(() => {
  useCloudAccountStore.setState({ status: "probing", user: null, quota: null, accessGranted: true });
  vi.mocked(getMe).mockResolvedValue({
    user: { id: "u1" },
    account: { plan: "hosted", access: true },
    quota: { remaining: { credits: 12000 }, limits: { credits: 50000 } },
  });
  host = document.createElement("div");
  document.body.appendChild(host);
  root = createRoot(host);
});
afterEach(() => {
  act(() => root.unmount());
  host.remove();
  vi.mocked(cloudAuthClient).mockReset();
});

function sessionAnswers(data: typeof SESSION | null) {
  vi.mocked(cloudAuthClient).mockReturnValue({ getSession: async () => ({ data, error: null }) } as never);
}
const button = (text: string) => [...host.querySelectorAll("button")].find((b) => b.textContent === text);

describe("the account panel", () => {
  it("checks the account once while probing, then offers sign-in", async () => {
    sessionAnswers(null);
    act(() => root.render(<AccountPanel />));
    expect(host.textContent).toBe("Checking account…");
    await vi.waitFor(() => expect(host.querySelector("[data-kh-account=signed-out]")).not.toBeNull());
    expect(button("Sign in with Google")).toBeDefined();
    expect(button("Create an account")).toBeDefined();

    vi.mocked(signInWithBrowser).mockRejectedValueOnce(new Error('The sign-in page reported: "access_denied"'));
    await act(async () => button("Sign in with Google")!.click());
    await vi.waitFor(() => expect(host.textContent).toContain('The sign-in page reported: "access_denied"'));
    expect(vi.mocked(signInWithBrowser).mock.calls[0][0]).toBe("google");
  });

  it("signed in, shows the account, its plan and quota, and signs out", async () => {
    sessionAnswers(SESSION);
    act(() => root.render(<AccountPanel />));
    await vi.waitFor(() => {
      expect(host.textContent).toContain("12,000 Velta-Cores left of 50,000");
      expect(host.textContent).toContain("Plan: hosted");
    });
    expect(host.textContent).toContain("Signed in as ada@example.test");

    vi.mocked(signOutOfCloud).mockRejectedValueOnce(new Error("Signed out, but the saved session could not be removed from the keychain."));
    await act(async () => button("Sign out")!.click());
    expect(host.textContent).toContain("the saved session could not be removed");
  });
});

describe("account facts", () => {
  it.each([
    [{ account: { plan: "free" } }, { plan: "free", accessGranted: true, quota: null }],
    [{ account: { plan: "hosted", access: false } }, { plan: "hosted", accessGranted: false, quota: null }],
    [{ account: { quota: { remaining: { credits: 3 } } } }, { plan: null, accessGranted: true, quota: { remaining: { credits: 3 } } }],
    ["not an object", { plan: null, accessGranted: true, quota: null }],
  ])("%j", (me, facts) => {
    expect(accountFacts(me)).toEqual(facts);
  });

  it.each([
    [{ remaining: { credits: 1500 } }, "1,500 Velta-Cores left"],
    [{ remaining: { credits: 0 }, limits: { credits: 900000 } }, "0 Velta-Cores left of 900,000"],
    [{ remaining: {} }, null],
    [null, null],
  ])("quota %j reads %s", (quota, line) => {
    expect(quotaLine(quota)).toBe(line);
  });
});
