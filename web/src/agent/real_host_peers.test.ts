// The agent's tools against a real browser host whose outside peers are our
// stand-ins: the REA plug-in fetched from the npm registry stand-in and
// started with the real npx, pull requests read through a fake `gh` first on
// the host's PATH, and web search through the search stand-in.
import { execFileSync } from "node:child_process";
import { chmodSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { afterAll, beforeAll, describe, expect, it, vi } from "vitest";
import { browserHostAvailable, installHostShell, startBrowserHost, type BrowserHost } from "../testing/browser_host";
import {
  getJsonTrusting,
  installFakeNode,
  makeLoopbackCertificate,
  packReaStandin,
  reaServerProcesses,
  type LoopbackCertificate,
  type PackedRea,
} from "../testing/rea_standin";
import { startStandin, type Standin } from "../testing/standin";
import { useSettingsStore } from "../stores/settings_store";
import { usePermissionStore } from "./permission_store";
import { REA_EXITED, useReaRuntime, type ReaPhase } from "./rea_runtime";
import { startReaPluginSync } from "./rea_sync";
import { REA_BASE_TOOLS } from "./rea_tools";
import { createRunContext } from "./run_context";
import { choose_tools } from "./tool_choice";
import { getToolRegistry } from "./tool_layer";
import { runToolCalls } from "./tool_turn";

vi.setConfig({ testTimeout: 120_000, hookTimeout: 60_000 });

const RUN = browserHostAvailable() || process.env.CI === "true";
const NODE_RANGE = "22.19 or newer within 22, 24.11 or newer within 24, or 26 and later";
const MACHINE_NODE = execFileSync(process.execPath, ["--version"]).toString().trim();
const machineNodeTooOld = (() => {
  const [major, minor] = MACHINE_NODE.replace(/^v+/, "").split(".").map(Number);
  return !((major === 22 && minor >= 19) || (major === 24 && minor >= 11) || major >= 26);
})();
const EVIDENCE_ID = `ev_${"0123456789abcdef".repeat(4)}`;

// Answers by pull-request number: 7 a pull request and its diff, 8 output
// that is not JSON, anything else gh's own refusal. Every call is logged.
const FAKE_GH = `#!/bin/sh
printf '%s\\n' "$*" >> "$(dirname "$0")/gh.log"
case "$1 $2 $3" in
  "pr view 7") cat <<'JSON'
{"title":"Add the x","body":"Why x.","state":"OPEN","headRefName":"feature/x","baseRefName":"main","author":{"login":"ana"},"comments":[{"author":{"login":"bo"},"body":"looks good\\nship it","createdAt":"2026-01-02T03:04:05Z"}]}
JSON
  ;;
  "pr diff 7") printf 'diff --git a/x b/x\\n+x\\n' ;;
  "pr view 8") echo "Welcome to gh!" ;;
  *) echo "no pull requests found for branch" >&2; exit 1 ;;
esac
`;

const DDG_PAGE =
  '<div><a class="result__a" href="#">Duck <b>hit</b></a>' +
  '<a class="result__url" href="//duckduckgo.com/l/?uddg=https%3A%2F%2Fduck.example%2Fpage&amp;rut=x">duck.example</a>' +
  '<div class="result__snippet">from the duck</div></div>';

describe.skipIf(!RUN)("agent tools with outside peers on the real host", () => {
  let host: BrowserHost;
  let work: string;
  let fakes: string;
  let packed: PackedRea;
  let registry: Standin;
  let certificate: LoopbackCertificate;
  let search: Standin;
  let stopSync: () => void;
  const ctx = () => createRunContext({ chatId: "peers-abc123", conversationId: "conv-peers" });

  async function run(name: string, args: Record<string, unknown>) {
    const [result] = await runToolCalls([{ id: `${name}-${Math.random()}`, name, args }], { registry: getToolRegistry(), ctx: ctx() });
    return result;
  }

  async function fetchLog<T>(standin: Standin): Promise<T[]> {
    return (await (await fetch(`${standin.url}/__log`)).json()) as T[];
  }

  beforeAll(async () => {
    work = mkdtempSync(join(tmpdir(), "agent-peers-"));
    const packs = join(work, "registry");
    mkdirSync(packs);
    packed = packReaStandin(packs);
    certificate = makeLoopbackCertificate(work);
    registry = await startStandin("npm_registry/server.py", {
      args: ["--root", packs, "--tls-cert", certificate.cert, "--tls-key", certificate.key],
    });

    const script = join(work, "search.json");
    writeFileSync(
      script,
      JSON.stringify({
        routes: {
          "/brave/res/v1/web/search": [
            { match: "broken", status: 500, body: "down", type: "text/plain" },
            { status: 200, json: { web: { results: [{ title: "<b>Hit</b>", url: "https://hit.example/", description: "about &amp; it" }] } } },
          ],
          "/ddg/html/": [{ match: "velto", status: 200, body: DDG_PAGE }],
        },
      }),
    );
    search = await startStandin("search/server.py", { args: ["--script", script] });
    const endpoints = join(work, "endpoints.json");
    writeFileSync(
      endpoints,
      JSON.stringify({ brave: `${search.url}/brave`, tavily: `${search.url}/tavily`, duckduckgo: `${search.url}/ddg`, wikipedia: `${search.url}/wiki-{lang}` }),
    );

    fakes = join(work, "fakes");
    mkdirSync(fakes);
    writeFileSync(join(fakes, "gh"), FAKE_GH);
    chmodSync(join(fakes, "gh"), 0o755);

    host = await startBrowserHost({
      env: {
        PATH: `${fakes}:${process.env.PATH ?? "/usr/bin:/bin"}`,
        KH_REA_REGISTRY: `https://127.0.0.1:${registry.port}`,
        KH_TEST_CA_FILE: certificate.cert,
        KH_REA_INTEGRITY: packed.integrity,
        KH_SEARCH_ENDPOINTS: endpoints,
        // The plug-in's npx installs the verified tarball from disk only, into
        // a cache of this test's own (a runner started by npm names its own).
        npm_config_offline: "true",
        npm_config_cache: join(work, "npm-cache"),
      },
    });
    await installHostShell(host);
    for (const category of ["filesystem", "terminal", "web", "workflow"] as const) usePermissionStore.getState().setGlobalPermission(category, "auto");
    stopSync = startReaPluginSync();
  });

  afterAll(async () => {
    useSettingsStore.getState().updateSettings({ reaPluginEnabled: false });
    stopSync?.();
    await host?.stop();
    await registry?.stop();
    await search?.stop();
    if (work) rmSync(work, { recursive: true, force: true });
  });

  async function switchRea(enabled: boolean, until: ReaPhase[]): Promise<void> {
    useSettingsStore.getState().updateSettings({ reaPluginEnabled: enabled });
    await vi.waitFor(() => expect(until).toContain(useReaRuntime.getState().phase), { timeout: 90_000, interval: 100 });
  }

  const reaTools = () => getToolRegistry().getAll().filter((tool) => tool.serverId === "plugin:rea").map((tool) => tool.name);
  const tarballRequests = async () =>
    (await getJsonTrusting<string[]>(`https://127.0.0.1:${registry.port}/__log`, certificate)).filter((path) => path.endsWith(".tgz")).length;
  const keptTarball = () => join(host.root, "data", "velto-ai", "plugins", "rea", "rea-agents-6.5.0.tgz");

  it.skipIf(!machineNodeTooOld)("fetches the verified package, then refuses the machine's old Node.js", async () => {
    await switchRea(true, ["error", "on"]);
    expect(useReaRuntime.getState()).toEqual({
      phase: "error",
      tools: 0,
      error: `REA needs Node.js ${NODE_RANGE}; this computer has ${MACHINE_NODE}. Update Node.js, then switch REA on again.`,
    });
    expect(readFileSync(keptTarball()).equals(readFileSync(packed.tarball))).toBe(true);
    expect(await tarballRequests()).toBe(1);
    await switchRea(false, ["off"]);
  });

  it("starts the package with npx on a version manager's Node.js, and switching off ends it", async () => {
    installFakeNode(join(host.root, "home"), "v24.11.0");
    await switchRea(true, ["error", "on"]);
    expect(useReaRuntime.getState()).toEqual({ phase: "on", tools: 15, error: null });
    // One download in all: an intact package on disk is not fetched again.
    expect(await tarballRequests()).toBe(1);
    expect(reaServerProcesses(join(host.root, "home")).length).toBeGreaterThan(0);

    const offered = (await choose_tools("inspect this electron app", getToolRegistry().getAll(), {})).map((tool) => tool.name);
    expect(offered.filter((name) => reaTools().includes(name))).toEqual([
      ...REA_BASE_TOOLS,
      "analyze_javascript_application",
      "inspect_electron_fuses",
      "analyze_web_bundle",
    ]);

    // The reference loses its extra member on the way out; the answer loses
    // what the pruning drops; the server ran in the work folder with the launch environment.
    const bundle = await run("get_evidence_bundle", { evidence: { kind: "retained-evidence", evidence_id: EVIDENCE_ID, note: "extra" } });
    expect(bundle.status).toBe("completed");
    expect(JSON.parse(bundle.result!)).toEqual({
      tool: "get_evidence_bundle",
      arguments: { evidence: { kind: "retained-evidence", evidence_id: EVIDENCE_ID } },
      cwd: join(host.root, "data", "velto-ai", "plugins", "rea", "work"),
      log_level: "warn",
      ignore_scripts: "true",
      evidence_id: EVIDENCE_ID,
    });
    const long = await run("binary_overview", { path: "app.asar", __size: 50000 });
    expect(long.result!.slice(0, 40000)).toMatch(/^\{"tool":"binary_overview"/);
    expect(long.result!.slice(40000)).toMatch(
      new RegExp(
        `^\\n\\n\\[Velto AI cut this result at 40000 of \\d+ characters\\. REA keeps the whole record as ${EVIDENCE_ID}: pass \\{"kind":"retained-evidence","evidence_id":"${EVIDENCE_ID}"\\} to a tool that takes it\\. Call the tool again`,
      ),
    );

    await switchRea(false, ["off"]);
    expect(reaTools()).toEqual([]);
    await vi.waitFor(() => expect(reaServerProcesses(join(host.root, "home"))).toEqual([]), { timeout: 15_000 });
  });

  it("notices the server ending by itself", async () => {
    await switchRea(true, ["error", "on"]);
    expect(useReaRuntime.getState().phase).toBe("on");
    const ended = await run("list_unknowns", { __exit: 3 });
    expect(ended.status).toBe("failed");
    await vi.waitFor(() => expect(useReaRuntime.getState()).toEqual({ phase: "error", tools: 0, error: REA_EXITED }));
    expect(reaTools()).toEqual([]);
    await vi.waitFor(() => expect(reaServerProcesses(join(host.root, "home"))).toEqual([]), { timeout: 15_000 });
    await switchRea(false, ["off"]);
  });

  it("ends the server of a start switched off while it was starting", async () => {
    useSettingsStore.getState().updateSettings({ reaPluginEnabled: true });
    await vi.waitFor(() => expect(useReaRuntime.getState().phase).toBe("starting"), { timeout: 30_000, interval: 20 });
    await switchRea(false, ["off"]);
    await vi.waitFor(() => expect(reaServerProcesses(join(host.root, "home"))).not.toEqual([]), { timeout: 30_000, interval: 50 });
    // The abandoned start disconnects the client once it has connected.
    await vi.waitFor(() => expect(reaServerProcesses(join(host.root, "home"))).toEqual([]), { timeout: 60_000, interval: 100 });
    expect(useReaRuntime.getState()).toEqual({ phase: "off", tools: 0, error: null });
    expect(reaTools()).toEqual([]);
  });

  it.each([
    [
      7,
      "completed",
      "# PR https://github.com/o/r/pull/7\n**State:** OPEN  **Branch:** feature/x → main  **Author:** @ana\n\n## Title\nAdd the x\n\n## Description\nWhy x.\n\n" +
        "## Latest comments\n- **@bo** (2026-01-02T03:04:05Z):\n  looks good\n  ship it\n\n## Diff\n```diff\ndiff --git a/x b/x\n+x\n\n```",
    ],
    [8, "failed", /^pr_resume: unparseable gh output \(.+\)$/s],
    [9, "failed", "pr_resume: gh pr view failed (exit 1): no pull requests found for branch\n"],
  ])("pr_resume of pull request %i through gh", async (number, status, answer) => {
    const result = await run("pr_resume", { url: `https://github.com/o/r/pull/${number}` });
    expect(result.status).toBe(status);
    if (typeof answer === "string") expect(result.result).toBe(answer);
    else expect(result.result).toMatch(answer);
    const calls = readFileSync(join(fakes, "gh.log"), "utf8").trim().split("\n");
    expect(calls).toContain(`pr view ${number} --repo o/r --json title,body,state,headRefName,baseRefName,author,comments`);
    expect(calls.includes(`pr diff ${number} --repo o/r`)).toBe(number === 7);
  });

  it("searches the configured service, then the free fallback when it fails", async () => {
    useSettingsStore.getState().updateSettings({ searchProvider: "brave", braveApiKey: "brave-key" });
    const hit = await run("web_search", { query: "velto", maxResults: "3" });
    expect(hit.result).toBe("1. Hit\n   https://hit.example/\n   about & it");
    const braveCall = (await fetchLog<{ path: string; query: string; headers: Record<string, string> }>(search)).find((entry) =>
      entry.path.startsWith("/brave/"),
    )!;
    expect(new URLSearchParams(braveCall.query).get("count")).toBe("3");
    expect(braveCall.headers["x-subscription-token"]).toBe("brave-key");

    const fallback = await run("web_search", { query: "broken velto" });
    expect(fallback.result).toBe(
      "1. Duck hit\n   https://duck.example/page\n   from the duck\n\n" +
        "[Note: configured search provider failed — Brave: HTTP 500 (check the API key). Results above are from the free fallback (duckduckgo).]",
    );

    useSettingsStore.getState().updateSettings({ searchProvider: "auto", braveApiKey: "" });
    const none = await run("web_search", { query: "nothing at all" });
    expect(none.result).toMatch(/^Error: Web search failed: .+/);
    expect(none.status).toBe("failed");
  });
});
