// Test-only: a scripted desktop shell for the cloud client's tests. It keeps
// credentials in a map (or fails every credential call), answers oauth_start
// with a real loopback listener whose "/callback" request resolves
// oauth_wait, and opens sign-in pages by fetching them like a browser would.
import { createServer, type Server } from "node:http";
import { resetBridgeForTests } from "../bridge/backend";
import { installFakeShell, type FakeShell, type Handler } from "../bridge/test_shell";

export interface CloudTestShell extends FakeShell {
  secrets: Map<string, string>;
  opened: string[];
  close(): Promise<void>;
}

export interface CloudTestShellOptions {
  /** Every credential call fails with this text. */
  credentialFailure?: string;
  /** secret_delete alone fails with this text. */
  deleteFailure?: string;
  extra?: Record<string, Handler>;
}

export function installCloudTestShell(options: CloudTestShellOptions = {}): CloudTestShell {
  resetBridgeForTests();
  const secrets = new Map<string, string>();
  const listeners = new Map<number, { server: Server; query: Promise<string> }>();
  const credential = (run: (args: Record<string, unknown>) => unknown): Handler => (args) => {
    if (options.credentialFailure) throw options.credentialFailure;
    return run(args);
  };
  const fake = installFakeShell({
    secret_get: credential((args) => secrets.get(String(args.account)) ?? null),
    secret_set: credential((args) => {
      secrets.set(String(args.account), String(args.value));
      return null;
    }),
    secret_delete: credential((args) => {
      if (options.deleteFailure) throw options.deleteFailure;
      secrets.delete(String(args.account));
      return null;
    }),
    oauth_start: async () => {
      let deliver!: (query: string) => void;
      const query = new Promise<string>((resolve) => (deliver = resolve));
      const server = createServer((request, response) => {
        const url = new URL(request.url ?? "/", "http://127.0.0.1");
        response.end("You can close this window.");
        if (url.pathname === "/callback") deliver(url.search.replace(/^\?/, ""));
      });
      await new Promise<void>((resolve) => server.listen(0, "127.0.0.1", resolve));
      const port = (server.address() as { port: number }).port;
      listeners.set(port, { server, query });
      return port;
    },
    oauth_wait: async (args) => {
      const listener = listeners.get(Number(args.port));
      if (!listener) throw "No sign-in is pending on that port.";
      return listener.query;
    },
    ...options.extra,
  });
  const opened: string[] = [];
  const shell = (window as unknown as { __VELTO_SHELL__: { openUrl(url: string): Promise<void> } }).__VELTO_SHELL__;
  shell.openUrl = async (url: string) => {
    opened.push(url);
    // Like a browser: follow the redirect to the loopback callback.
    void fetch(url).catch(() => undefined);
  };
  return Object.assign(fake, {
    secrets,
    opened,
    async close() {
      fake.uninstall();
      resetBridgeForTests();
      for (const { server } of listeners.values()) {
        server.closeAllConnections();
        await new Promise<void>((resolve) => server.close(() => resolve()));
      }
      listeners.clear();
    },
  });
}
