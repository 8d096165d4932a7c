// The MCP client against real servers started as children of the real
// backend through the shell's spawn operation: the published reference server
// and the stand-ins of tests/standins/mcp (both installed in web/, so npx
// finds them without the network). The page's own client runs from the test
// harness; /proc tells which processes are left.
import { readdirSync, readFileSync } from "node:fs";
import { dirname, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import type { Page } from "@playwright/test";
import { expect, loadHarness, test } from "./fixtures";

test.use({ bypassCSP: true });

const WEB_DIR = resolve(dirname(fileURLToPath(import.meta.url)), "..");

// Every live process whose process group is `group` (each server leads its own).
function groupMembers(group: number): number[] {
  const members: number[] = [];
  for (const entry of readdirSync("/proc")) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = readFileSync(`/proc/${entry}/stat`, "utf8");
      const fields = stat.slice(stat.lastIndexOf(")") + 2).split(" ");
      if (fields[0] !== "Z" && Number(fields[2]) === group) members.push(Number(entry));
    } catch {
      // gone meanwhile
    }
  }
  return members;
}

// The process group of the first live process whose command line holds `text`.
function groupOf(text: string): number {
  for (const entry of readdirSync("/proc")) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      if (!readFileSync(`/proc/${entry}/cmdline`, "utf8").includes(text)) continue;
      const stat = readFileSync(`/proc/${entry}/stat`, "utf8");
      return Number(stat.slice(stat.lastIndexOf(")") + 2).split(" ")[2]);
    } catch {
      // gone meanwhile
    }
  }
  return 0;
}

interface Outcome {
  tools?: string[];
  pid?: number;
  error?: string;
}

// Connects a client kept on the page as window.__mcp[key]; answers its tools
// and server pid, or the connect error.
async function connect(page: Page, key: string, command: string, args: string[]): Promise<Outcome> {
  return page.evaluate(
    async ({ key, command, args, cwd }) => {
      const h = (window as any).__veltoE2E;
      const w = window as any;
      w.__mcp ??= {};
      w.__exits ??= {};
      const client = new h.MCPExternalClient(
        { id: key, name: key, command, args, cwd },
        { onExit: (id: string) => (w.__exits[id] = (w.__exits[id] ?? 0) + 1) },
      );
      w.__mcp[key] = client;
      try {
        const tools = await client.connect();
        return { tools: tools.map((t: { name: string }) => t.name), pid: client.process?.pid };
      } catch (error) {
        return { error: (error as Error).message };
      }
    },
    { key, command, args, cwd: WEB_DIR },
  );
}

async function call(page: Page, key: string, tool: string, args: Record<string, unknown>): Promise<string> {
  return page.evaluate(
    async ({ key, tool, args }) => {
      try {
        return await (window as any).__mcp[key].callTool(tool, args);
      } catch (error) {
        return `error: ${(error as Error).message}`;
      }
    },
    { key, tool, args },
  );
}

async function openPage(page: Page, address: string, harness: string): Promise<void> {
  await page.goto(address);
  await expect(page.locator("#kh-app")).toBeVisible();
  await loadHarness(page, harness);
}

test("the reference server lists its tools, echoes and leaves no process after disconnect", async ({ velto, page, harnessCode }) => {
  await velto.start({ onboardingDone: true });
  await openPage(page, velto.address, harnessCode);
  const outcome = await connect(page, "everything", "npx", ["mcp-server-everything"]);
  expect(outcome.error).toBeUndefined();
  expect(outcome.tools).toContain("echo");
  expect(await call(page, "everything", "echo", { message: "hello from Velto" })).toContain("hello from Velto");
  expect(groupMembers(outcome.pid!).length).toBeGreaterThan(0);
  await page.evaluate(() => (window as any).__mcp.everything.disconnect());
  await expect.poll(() => groupMembers(outcome.pid!)).toEqual([]);
});

test("stand-in servers: noise, split answers, a grandchild, exits, disconnects and the server's own requests", async ({ velto, page, harnessCode }) => {
  test.setTimeout(240_000);
  await velto.start({ onboardingDone: true });
  await openPage(page, velto.address, harnessCode);
  for (const behaviour of ["noisy", "split", "wants-initialized"]) {
    const outcome = await connect(page, behaviour, "npx", ["velto-mcp-standin", behaviour]);
    expect(outcome.tools, behaviour).toContain("echo");
    expect(await call(page, behaviour, "echo", { text: behaviour })).toContain(behaviour);
  }

  // The server's requests, one carrying our pending id, are answered and
  // never taken for our reply (the stand-in echoes the answers it got).
  await connect(page, "asks", "npx", ["velto-mcp-standin", "asks"]);
  const answers = await call(page, "asks", "echo", { text: "mine" });
  expect(answers).toContain('"message": "Method not found"');
  expect(answers).toContain('"result": {}');

  const tree = await connect(page, "grandchild", "npx", ["velto-mcp-standin", "grandchild"]);
  const named = await call(page, "grandchild", "echo", { text: "x" });
  const sleeper = Number(/ (\d+)/.exec(named)![1]);
  expect(groupMembers(tree.pid!)).toContain(sleeper);
  await page.evaluate(() => (window as any).__mcp.grandchild.disconnect());
  await expect.poll(() => groupMembers(tree.pid!)).toEqual([]);

  await connect(page, "exit-on-call", "npx", ["velto-mcp-standin", "exit-on-call"]);
  expect(await call(page, "exit-on-call", "echo", { text: "x" })).toBe("error: Server process exited");
  await expect.poll(() => page.evaluate(() => (window as any).__exits["exit-on-call"])).toBe(1);

  const held = await connect(page, "hold-call", "npx", ["velto-mcp-standin", "hold-call"]);
  const waiting = call(page, "hold-call", "echo", { text: "x" });
  await page.evaluate(() => (window as any).__mcp["hold-call"].disconnect());
  expect(await waiting).toBe("error: Disconnecting");
  await expect.poll(() => groupMembers(held.pid!)).toEqual([]);
  expect(await page.evaluate(() => (window as any).__exits["hold-call"])).toBeUndefined();
});

test("a server that never lists its tools times out after 30 s of page time and is gone", async ({ velto, page, harnessCode }) => {
  await velto.start({ onboardingDone: true });
  await page.clock.install();
  await openPage(page, velto.address, harnessCode);
  // The stand-in logs each method it gets on standard error, which the client passes on.
  const listAsked = page.waitForEvent("console", { predicate: (m) => m.text().includes("got tools/list"), timeout: 60_000 });
  const pending = connect(page, "mute", "npx", ["velto-mcp-standin", "mute-tools"]);
  // Wait until the server runs, then move the page's clock on.
  let group = 0;
  await expect.poll(() => (group = groupOf("mute-tools"))).toBeGreaterThan(0);
  await listAsked;
  await page.clock.fastForward(30_000);
  const outcome = await pending;
  expect(outcome.error).toBe('Failed to connect to MCP server "mute": Request tools/list timed out');
  await expect.poll(() => groupMembers(group)).toEqual([]);
});

test("refusals: programs outside the scope, the onboarding window, a missing uvx; a reload ends the servers", async ({ velto, page, harnessCode }) => {
  await velto.start({ onboardingDone: true });
  await openPage(page, velto.address, harnessCode);
  const cases = [
    { command: "node", error: /^Velto AI cannot start "node": it is set to run `node`/ },
    {
      command: "NPX.cmd",
      error: /^Failed to connect to MCP server "NPX.cmd": .*Starting the program "NPX.cmd" is not allowed: only npx, npx.cmd and uvx may be spawned\.$/,
    },
    { command: "uvx", error: /^Failed to connect to MCP server "uvx": .+/ },
  ];
  for (const c of cases) {
    const outcome = await connect(page, c.command, c.command, ["mcp-server-time"]);
    expect(outcome.error, c.command).toMatch(c.error);
  }
  expect(await page.evaluate(() => (window as any).__veltoE2E.isStartableMcpCommand("NPX.cmd"))).toBe(true);

  const onboarding = await page.context().newPage();
  const secret = velto.address.split("#secret=")[1];
  await onboarding.goto(`${velto.origin}/?window=onboarding#secret=${secret}`);
  await onboarding.waitForFunction(() => "__VELTO_SHELL__" in window);
  const refused = await onboarding.evaluate(() =>
    (window as any).__VELTO_SHELL__.spawn("npx", { args: ["velto-mcp-standin"] }).then(
      () => "started",
      (e: unknown) => String(e instanceof Error ? e.message : e),
    ),
  );
  expect(refused).toBe('The spawn a process operation is not allowed for the window "onboarding".');
  await onboarding.close();

  const running = await connect(page, "survivor", "npx", ["velto-mcp-standin", "plain"]);
  expect(groupMembers(running.pid!).length).toBeGreaterThan(0);
  await page.reload();
  await expect(page.locator("#kh-app")).toBeVisible();
  await expect.poll(() => groupMembers(running.pid!)).toEqual([]);
});
