import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { startStandin, type Standin } from "../testing/standin";
import { makerHosts } from "../testing/maker_hosts";
import { useCloudAccountStore } from "../stores/cloud_account_store";
import { getSessionToken, resetCloudSessionForTests, signInWithBrowser, signOutOfCloud } from "./session";
import { SESSION_REMOVE_FAILED_TEXT, SIGNED_OUT_MARKER, CredentialSessionStorage } from "./session_storage";
import { installCloudTestShell, type CloudTestShell } from "./test_bridge";

vi.mock("../site/site_config", async (original) =>
  (await import("../testing/maker_hosts")).withMakerHosts(await original()),
);

// Python stand-ins start slowly on a busy machine.
vi.setConfig({ testTimeout: 30_000, hookTimeout: 30_000 });

const SESSION_ACCOUNT = "re-durer-session";

let shell: CloudTestShell | null = null;
let authServer: Standin | null = null;

async function startAuth(...args: string[]): Promise<Standin> {
  authServer = await startStandin("hosted_db/server.py", { args });
  makerHosts.hostedDb = authServer.url;
  return authServer;
}

function tokenRequests(server: Standin): { path: string; body: Record<string, string> }[] {
  return server.lines
    .filter((line) => line.startsWith("request "))
    .map((line) => JSON.parse(line.slice("request ".length)))
    .filter((record) => record.path.startsWith("/auth/v1/token"))
    .map((record) => ({ path: record.path, body: JSON.parse(record.body) }));
}

beforeEach(() => {
  resetCloudSessionForTests();
  localStorage.clear();
});

afterEach(async () => {
  await shell?.close();
  shell = null;
  await authServer?.stop();
  authServer = null;
  delete makerHosts.hostedDb;
});

describe("browser sign-in against the auth server", () => {
  it("signs in with PKCE, keeps the session in the credential store and signs out", async () => {
    shell = installCloudTestShell();
    const server = await startAuth();

    const session = await signInWithBrowser("google");

    expect(shell.opened).toHaveLength(1);
    const opened = new URL(shell.opened[0]);
    expect(opened.pathname).toBe("/auth/v1/authorize");
    expect(opened.searchParams.get("provider")).toBe("google");
    expect(opened.searchParams.get("redirect_to")).toMatch(/^http:\/\/127\.0\.0\.1:\d+\/callback$/);
    expect(opened.searchParams.get("code_challenge_method")).toBe("s256");
    await server.waitForLine("grant_type=pkce");
    const [exchange] = tokenRequests(server);
    expect(exchange.path).toBe("/auth/v1/token?grant_type=pkce");
    expect(exchange.body.code_verifier.length).toBeGreaterThanOrEqual(43);
    expect(shell.calls.find((c) => c.cmd === "oauth_wait")?.args).toEqual({ port: Number(new URL(opened.searchParams.get("redirect_to")!).port), timeoutSecs: 300 });

    expect(JSON.parse(shell.secrets.get(SESSION_ACCOUNT)!).access_token).toBe(session.access_token);
    expect(shell.secrets.has(`${SESSION_ACCOUNT}-code-verifier`)).toBe(false);
    expect(useCloudAccountStore.getState().user?.id).toBe(session.user.id);
    expect(await getSessionToken()).toBe(session.access_token);
    expect(localStorage.length).toBe(0);

    // A new page reads the session back from the credential store.
    resetCloudSessionForTests();
    expect(await getSessionToken()).toBe(session.access_token);

    await signOutOfCloud();
    expect(shell.secrets.has(SESSION_ACCOUNT)).toBe(false);
    expect(await getSessionToken()).toBeNull();
    expect(useCloudAccountStore.getState().status).toBe("signed-out");
  });

  it("refreshes a token about to run out, once for concurrent callers", async () => {
    shell = installCloudTestShell();
    const server = await startAuth("--access-ttl", "10");
    const first = await signInWithBrowser("github");

    const [a, b] = await Promise.all([getSessionToken(), getSessionToken()]);

    expect(a).toBe(b);
    expect(a).not.toBe(first.access_token);
    await server.waitForLine("grant_type=refresh_token");
    const refreshes = tokenRequests(server).filter((r) => r.path.endsWith("grant_type=refresh_token"));
    expect(refreshes).toHaveLength(1);
    expect(refreshes[0].body.refresh_token).toBe(first.refresh_token);
    expect(JSON.parse(shell.secrets.get(SESSION_ACCOUNT)!).access_token).toBe(a);
  });

  it("reports the cloud unreachable when an expired session cannot be refreshed", async () => {
    shell = installCloudTestShell();
    const server = await startAuth("--access-ttl", "0");
    await signInWithBrowser("google");
    await server.stop();

    await expect(getSessionToken()).rejects.toThrow("Velto Cloud unreachable. Check your connection.");
  });

  it("signs out when the server no longer knows the refresh token", async () => {
    shell = installCloudTestShell();
    await startAuth("--access-ttl", "0");
    await signInWithBrowser("google");
    const stored = JSON.parse(shell.secrets.get(SESSION_ACCOUNT)!);
    shell.secrets.set(SESSION_ACCOUNT, JSON.stringify({ ...stored, refresh_token: "rt-forgotten" }));
    resetCloudSessionForTests();

    expect(await getSessionToken()).toBeNull();
    expect(shell.secrets.has(SESSION_ACCOUNT)).toBe(false);
  });

  it.each([
    {
      name: "an error with a description is cleaned and quoted",
      args: ["--auth-error", "access_denied", "--auth-error-description", 'The user said \u201cno\u201d\n\tto "this"'],
      message: 'The sign-in page reported: "The user said no to this"',
    },
    {
      name: "an error without a description",
      args: ["--auth-error", "access_denied"],
      message: 'The sign-in page reported: "access_denied"',
    },
  ])("fails when $name", async ({ args, message }) => {
    shell = installCloudTestShell();
    await startAuth(...args);
    await expect(signInWithBrowser("google")).rejects.toThrow(message);
    expect(shell.secrets.has(SESSION_ACCOUNT)).toBe(false);
  });

  it.each([
    { answer: "", message: "Sign-in was cancelled in the browser." },
    { answer: "?error_description=" + encodeURIComponent("x".repeat(300)), message: `The sign-in page reported: "${"x".repeat(200)}"` },
  ])("reads the callback query $answer", async ({ answer, message }) => {
    shell = installCloudTestShell({ extra: { oauth_start: () => 17872, oauth_wait: () => answer } });
    shell.opened.length = 0;
    await expect(signInWithBrowser("google")).rejects.toThrow(message);
  });

  it("fails at once with the cancel text when the sign-in is aborted while waiting", async () => {
    shell = installCloudTestShell({ extra: { oauth_start: () => 17873, oauth_wait: () => new Promise(() => {}) } });
    const controller = new AbortController();
    const signIn = signInWithBrowser("google", controller.signal);
    await vi.waitFor(() => expect(shell!.calls.some((c) => c.cmd === "oauth_wait")).toBe(true));
    controller.abort();
    await expect(signIn).rejects.toThrow("Sign-in cancelled.");
  });

  it("passes the listener's failure on", async () => {
    shell = installCloudTestShell({
      extra: {
        oauth_start: () => {
          throw "No free port for the sign-in listener.";
        },
      },
    });
    await expect(signInWithBrowser("google")).rejects.toBe("No free port for the sign-in listener.");
  });
});

describe("session storage", () => {
  it("keeps the session in memory only when the credential store fails", async () => {
    shell = installCloudTestShell({ credentialFailure: "secret_set is not available in this version yet." });
    await startAuth();

    const session = await signInWithBrowser("google");

    expect(await getSessionToken()).toBe(session.access_token);
    expect(localStorage.length).toBe(0);
    // The next page starts signed out.
    resetCloudSessionForTests();
    expect(await getSessionToken()).toBeNull();
  });

  it("marks the entry signed out when it cannot be removed", async () => {
    shell = installCloudTestShell({ deleteFailure: "The keychain refused the change." });
    const storage = new CredentialSessionStorage();
    await storage.setItem(SESSION_ACCOUNT, "{}");

    await expect(storage.removeItem(SESSION_ACCOUNT)).rejects.toThrow(SESSION_REMOVE_FAILED_TEXT);
    expect(shell.secrets.get(SESSION_ACCOUNT)).toBe(SIGNED_OUT_MARKER);
    expect(await storage.getItem(SESSION_ACCOUNT)).toBeNull();
  });

  it("treats an unavailable store on removal as nothing to remove", async () => {
    shell = installCloudTestShell({ deleteFailure: "keychain unavailable: no Secret Service" });
    const storage = new CredentialSessionStorage();
    await storage.setItem(SESSION_ACCOUNT, "{}");

    await expect(storage.removeItem(SESSION_ACCOUNT)).resolves.toBeUndefined();
    expect(await storage.getItem(SESSION_ACCOUNT)).toBeNull();
  });
});
