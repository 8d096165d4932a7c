import { afterEach, beforeEach, expect, it, vi } from "vitest";
import { CloudClient } from "../chat/clients/cloud";
import { resetClientHooks } from "../chat/clients/hooks";
import { startStandin, type Standin } from "../testing/standin";
import { getChatAllowance, resetChatAllowance } from "./allowance";
import { getSessionToken, resetCloudSessionForTests } from "./session";
import { resetBridgeForTests } from "../bridge/backend";
import { installCloudTestShell, type CloudTestShell } from "./test_bridge";

// Python stand-ins start slowly on a busy machine.
vi.setConfig({ testTimeout: 30_000, hookTimeout: 30_000 });

let shell: CloudTestShell;
let cloud: Standin | null = null;

beforeEach(() => {
  resetCloudSessionForTests();
  resetChatAllowance();
  // The chat clients reach the cloud account through their default hooks.
  resetClientHooks();
  shell = installCloudTestShell();
});

afterEach(async () => {
  resetClientHooks();
  await shell.close();
  await cloud?.stop();
  cloud = null;
});

it("chats in the cloud with the session token and records the answer's billing for the conversation", async () => {
  cloud = await startStandin("cloud/server.py", { args: ["--billing", "credits", "--flash-remaining", "0"], env: { CLOUD_TOKEN: "tok-9" } });
  const client = new CloudClient({ siteBaseUrl: cloud.url });

  // Signed out: the client says so and nothing is recorded.
  const signedOut = client.chatStream("velto-flash", [{ role: "user", content: "hi" }], { conversationId: "c1" });
  await expect(signedOut.next()).rejects.toMatchObject({ code: "signed_out" });

  shell.secrets.set(
    "re-durer-session",
    JSON.stringify({ access_token: "tok-9", refresh_token: "r", expires_at: Date.now() / 1000 + 3600, token_type: "bearer", user: { id: "u", email: "" } }),
  );
  resetCloudSessionForTests();
  // The session is read once from the credential store; the chat itself then
  // goes to the stand-in directly, as it does outside the desktop shell.
  expect(await getSessionToken()).toBe("tok-9");
  shell.uninstall();
  resetBridgeForTests();
  let text = "";
  for await (const chunk of client.chatStream("velto-flash", [{ role: "user", content: "hi" }], { conversationId: "c1" })) {
    text += chunk.content ?? "";
  }
  expect(text).toBe("Hello from the cloud.");
  expect(getChatAllowance("c1")).toEqual({ billing: "credits", remaining: 0, ok: true });
});
