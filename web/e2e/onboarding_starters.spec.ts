// The starter step of the first-start setup against a stand-in Hugging Face
// hub: inside a private network namespace "huggingface.co" names an address
// of the namespace (a hosts file bind-mounted for velto alone), where the
// stand-in hub serves https with a certificate the test build trusts. The
// starter's shipped address is used unchanged; the hub's file listing
// vouches for the tiny GGUF it serves, and the built-in engine (a stand-in
// program beside a copy of velto) loads it.
import { chromium } from "@playwright/test";
import { execFileSync } from "node:child_process";
import { createHash } from "node:crypto";
import { chmodSync, copyFileSync, existsSync, mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { CHROMIUM_ARGS, expect, test, VELTO, type VeltoHost } from "./fixtures";
import { PrivateNetwork } from "./private_network";
import { ONBOARDING_MODELS } from "../src/models/onboarding_models";

const REPO_ROOT = resolve(dirname(fileURLToPath(import.meta.url)), "..", "..");
const HUB_ADDRESS = "203.0.113.10";
const STARTER = ONBOARDING_MODELS.find((model) => model.recommended)!;

// "https://huggingface.co/<owner>/<name>/resolve/<rev>/<path>" → repository and path.
function hubParts(url: string): { repo: string; path: string } {
  const parts = new URL(url).pathname.split("/").filter(Boolean);
  return { repo: `${parts[0]}/${parts[1]}`, path: parts.slice(4).join("/") };
}

function sha256(path: string): string {
  return createHash("sha256").update(readFileSync(path)).digest("hex");
}

// A copy of velto with the stand-in engine program beside it.
function veltoWithStandinEngine(velto: VeltoHost): string {
  const dir = join(velto.root, "program");
  mkdirSync(dir, { recursive: true });
  const binary = join(dir, "velto");
  copyFileSync(VELTO, binary);
  chmodSync(binary, 0o755);
  const engine = join(dir, "kh-llama-server");
  writeFileSync(engine, `#!/bin/sh\nexec /usr/bin/python3 "${join(REPO_ROOT, "tests", "standins", "engine", "server.py")}" "$@"\n`);
  chmodSync(engine, 0o755);
  return binary;
}

interface HubSetup {
  net: PrivateNetwork;
  cert: string;
  model: string;
}

// The hub stand-in on port 443 of the namespace, serving `repos`.
async function startHub(velto: VeltoHost, repos: (model: string) => Record<string, unknown>): Promise<HubSetup> {
  const dir = join(velto.root, "hub");
  mkdirSync(dir, { recursive: true });
  const cert = join(dir, "cert.pem");
  const key = join(dir, "key.pem");
  execFileSync("openssl", ["req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj", "/CN=huggingface.co", "-addext", "subjectAltName=DNS:huggingface.co", "-keyout", key, "-out", cert], { stdio: "ignore" });
  const model = join(dir, "tiny.gguf");
  execFileSync("/usr/bin/python3", [join(REPO_ROOT, "tests", "tools", "make_gguf.py"), model, "--arch", "qwen2"]);
  const reposFile = join(dir, "repos.json");
  writeFileSync(reposFile, JSON.stringify(repos(model)));
  const net = new PrivateNetwork();
  await net.start([HUB_ADDRESS]);
  await net.standin("downloads/server.py", 443, ["--host", HUB_ADDRESS, "--tls-cert", cert, "--tls-key", key, "--hub", reposFile]);
  return { net, cert, model };
}

// Starts velto inside the namespace, where its own hosts file sends the hub's name to the stand-in.
async function startVelto(velto: VeltoHost, hub: HubSetup): Promise<void> {
  const hosts = join(velto.root, "hosts");
  writeFileSync(hosts, `127.0.0.1 localhost\n${HUB_ADDRESS} huggingface.co\n`);
  const wrap = [...hub.net.enter, "unshare", "--mount", "--propagation", "private", "sh", "-c", 'mount --bind "$0" /etc/hosts && exec "$@"', hosts];
  await velto.start({ wrap, binary: veltoWithStandinEngine(velto), env: { KH_TEST_CA_FILE: hub.cert } });
}

async function toStarterStep(velto: VeltoHost, hub: HubSetup) {
  const browser = await chromium.launch({ executablePath: hub.net.chromiumPath(), args: CHROMIUM_ARGS, headless: true });
  const context = await browser.newContext();
  await context.addInitScript(`try { sessionStorage.setItem("kh-backend-detection-done", "1"); sessionStorage.setItem("kh-model-health-scan-done", "1"); } catch (e) {}`);
  const page = await context.newPage();
  await page.goto(velto.address);
  const root = page.locator("#kh-onboarding");
  await root.getByRole("button", { name: "Get Started" }).click();
  await expect(root).toContainText("Ready to chat", { timeout: 15_000 });
  await root.getByRole("button", { name: "Continue" }).click();
  await expect(root).toContainText("Step 2 of 4");
  await root.getByRole("button", { name: "Skip for now" }).click({ timeout: 15_000 });
  await expect(root).toContainText("Pick a starter model");
  return { browser, page, root };
}

function findFile(folder: string, name: string): string | null {
  const found = execFileSync("find", [folder, "-name", name, "-type", "f"], { encoding: "utf8" }).trim().split("\n")[0];
  return found || null;
}

test.describe("the starter step against the hub", () => {
  test.skip(!PrivateNetwork.available(), "needs root for a private network namespace");

  test("Install 1 model downloads the starter, checks it against the hub's listing and activates it", async ({ velto }, info) => {
    test.setTimeout(120_000);
    const { repo, path } = hubParts(STARTER.url);
    const hub = await startHub(velto, (model) => ({ [repo]: { files: { [path]: { file: model } } } }));
    try {
      await startVelto(velto, hub);
      const { browser, page, root } = await toStarterStep(velto, hub);
      try {
        await root.locator(`[data-kh-starter="${STARTER.id}"]`).click();
        await root.getByRole("button", { name: "Install 1 model" }).click();
        await expect(root).toContainText("Document Chat (optional)", { timeout: 60_000 });
        await page.screenshot({ path: info.outputPath("starter-installed.png"), fullPage: true });
      } finally {
        await browser.close();
      }
      const saved = findFile(velto.root, STARTER.file);
      expect(saved).not.toBeNull();
      const digest = sha256(hub.model);
      expect(sha256(saved!)).toBe(digest);
      expect(velto.stdout).toContain(`verified against sha256 ${digest} (from the hub's file listing)`);
      // The engine was started on the downloaded file.
      const record = saved + ".record.jsonl";
      await expect.poll(() => existsSync(record) && readFileSync(record, "utf8").includes('"event": "launch"'), { timeout: 30_000 }).toBe(true);
    } finally {
      await hub.net.stop();
    }
  });

  test("a starter whose file is gone from the hub shows why, and the step stays", async ({ velto }, info) => {
    test.setTimeout(120_000);
    const { repo } = hubParts(STARTER.url);
    const hub = await startHub(velto, () => ({ [repo]: { files: { "README.md": "moved elsewhere" } } }));
    try {
      await startVelto(velto, hub);
      const { browser, page, root } = await toStarterStep(velto, hub);
      try {
        await root.locator(`[data-kh-starter="${STARTER.id}"]`).click();
        await root.getByRole("button", { name: "Install 1 model" }).click();
        await expect(root).toContainText(`Download failed for ${STARTER.name}: ${STARTER.file} was not downloaded: the hub's file listing does not list it.`, { timeout: 60_000 });
        await expect(root).toContainText("Pick a starter model");
        await expect(root).toContainText("Step 3 of 4");
        await page.screenshot({ path: info.outputPath("starter-gone.png"), fullPage: true });
      } finally {
        await browser.close();
      }
      expect(findFile(velto.root, STARTER.file)).toBeNull();
    } finally {
      await hub.net.stop();
    }
  });
});
