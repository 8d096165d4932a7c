// The General tab's hardware, import, backup and troubleshooting sections in
// the real browser host: a stand-in nvidia-smi, a ChatGPT export zip made
// here, the scripted save and open dialogs, and the diagnostics probe
// against the Ollama stand-in.
import { chmodSync, mkdirSync, mkdtempSync, readFileSync, writeFileSync } from "node:fs";
import { createServer } from "node:net";
import { tmpdir } from "node:os";
import { join } from "node:path";
import JSZip from "jszip";
import type { Page } from "@playwright/test";
import { startStandin, type Standin } from "../src/testing/standin";
import { expect, invoke, test } from "./fixtures";
import { clickOpen, expectOpenAtRest } from "./settings_helpers";

const SETTINGS_SCRIPT = `
  try {
    if (!localStorage.getItem("chat-settings")) {
      localStorage.setItem("chat-settings", JSON.stringify({ state: { settings: { onboardingDone: true } }, version: 23 }));
    }
  } catch (e) {}
`;

/** Opens Settings, its "General" tab and the section with this anchor; answers the section's body. */
async function openSection(page: Page, anchor: string) {
  await page.locator("[data-kh-header]").getByRole("button", { name: "Settings", exact: true }).click();
  await page.getByRole("tab", { name: "General", exact: true }).first().click();
  const toggle = page.locator(`#${anchor} > button[aria-expanded]`);
  await clickOpen(toggle);
  const body = page.locator(`#${anchor}-body`);
  await expectOpenAtRest(body);
  return body;
}

async function start(velto: { start(o: object): Promise<void>; address: string }, page: Page, env: Record<string, string> = {}) {
  await velto.start({ onboardingDone: true, env });
  await page.addInitScript(SETTINGS_SCRIPT);
  await page.goto(velto.address);
  await expect(page.locator("[data-kh-header]")).toBeVisible();
}

async function storedChats(page: Page): Promise<{ id: string; title: string; messages: { content: string }[] }[]> {
  return page.evaluate(
    () =>
      new Promise((resolve, reject) => {
        const open = indexedDB.open("velto-ai-store");
        open.onerror = () => reject(open.error);
        open.onsuccess = () => {
          const read = open.result.transaction("kv").objectStore("kv").get("chat-conversations");
          read.onsuccess = () => resolve(read.result ? JSON.parse(read.result).state.conversations : []);
          read.onerror = () => reject(read.error);
        };
      }),
  );
}

function closedPort(): Promise<number> {
  return new Promise((resolve) => {
    const server = createServer();
    server.listen(0, "127.0.0.1", () => {
      const { port } = server.address() as { port: number };
      server.close(() => resolve(port));
    });
  });
}

// ---- ChatGPT export made here -------------------------------------------------------

const T0 = 1_700_000_000;

function node(id: string, parent: string | null, children: string[], role?: string, parts?: unknown[], metadata: object = {}) {
  return { id, parent, children, message: role ? { author: { role }, content: { content_type: parts?.some((p) => typeof p !== "string") ? "multimodal_text" : "text", parts }, create_time: T0, metadata } : null };
}

function conversation(id: string, title: string, replies: string[], updated = T0 + 60, currentNode = true) {
  const mapping: Record<string, unknown> = { root: node("root", null, ["u0"]) };
  replies.forEach((text, i) => {
    const role = i % 2 ? "assistant" : "user";
    const next = i + 1 < replies.length ? [`u${i + 1}`] : [];
    mapping[`u${i}`] = node(`u${i}`, i ? `u${i - 1}` : "root", next, role, [text]);
  });
  return { conversation_id: id, title, create_time: T0, update_time: updated, ...(currentNode ? { current_node: `u${replies.length - 1}` } : {}), mapping };
}

function withImage() {
  const mapping = {
    root: node("root", null, ["a"]),
    a: node("a", "root", ["b"], "user", [{ content_type: "image_asset_pointer", asset_pointer: "file-service://file-cat" }, "What is in this picture?"], {
      attachments: [{ id: "file-cat", name: "cat.png", mime_type: "image/png" }],
    }),
    b: node("b", "a", [], "assistant", ["A cat."]),
  };
  return { conversation_id: "img", title: "Picture question", create_time: T0, update_time: T0 + 30, current_node: "b", mapping };
}

async function exportZip(dir: string, name: string, second: unknown[]): Promise<string> {
  const zip = new JSZip();
  zip.file("conversations-10.json", JSON.stringify(second));
  zip.file("conversations-2.json", JSON.stringify([conversation("first", "Trip plans", ["Where to go?", "Lisbon."]), withImage()]));
  zip.file("chat.html", "<html></html>");
  const path = join(dir, name);
  writeFileSync(path, Buffer.from(await zip.generateAsync({ type: "arraybuffer" })));
  return path;
}

// ---- the tests ---------------------------------------------------------------------

test("the GPU picker lists the stand-in's cards and sends the ticked one", async ({ velto, page }, testInfo) => {
  mkdirSync(velto.fakesDir, { recursive: true });
  const smi = join(velto.fakesDir, "nvidia-smi");
  writeFileSync(
    smi,
    `#!/bin/sh
case "$*" in
  *uuid*) printf '0, GPU-11111111-aaaa, Disabled\\n1, GPU-22222222-bbbb, Disabled\\n' ;;
  *) printf '0, NVIDIA GeForce RTX 4090, 24564\\n1, NVIDIA GeForce RTX 3060, 12288\\n' ;;
esac
`,
  );
  chmodSync(smi, 0o755);
  await start(velto, page);
  const body = await openSection(page, "set-hardware-gpu-picker");
  await expect(body.getByText("#0 NVIDIA GeForce RTX 4090")).toBeVisible();
  await body.getByLabel("NVIDIA (CUDA_VISIBLE_DEVICES)").check();
  await expect(body.getByText("#1 NVIDIA GeForce RTX 3060")).toBeVisible();
  await expect(body.getByText("nvidia · 12.0 GB · via nvidia-smi")).toBeVisible();
  await body.getByLabel("#1 NVIDIA GeForce RTX 3060").check();
  await expect.poll(() => invoke(page, "get_gpu_selection")).toEqual({ vendor: "nvidia", indices: [1] });
  await expect(body.getByText("GPU pick takes effect on next Ollama / ComfyUI spawn.", { exact: false })).toBeVisible();
  await page.locator("#set-hardware-gpu-picker").screenshot({ path: testInfo.outputPath("gpu-picker.png") });

  await body.getByLabel("AMD (HIP_VISIBLE_DEVICES)").check();
  await expect(body.getByText('No AMD GPUs detected on this system. Either install the vendor tool (rocm-smi) or switch back to "Auto".')).toBeVisible();
  await expect.poll(() => invoke(page, "get_gpu_selection")).toEqual({ vendor: "amd", indices: [] });
});

test("a ChatGPT export imports once, and a newer export of a chat continued here comes in as a separate chat", async ({ velto, page }, testInfo) => {
  const dir = mkdtempSync(join(tmpdir(), "velto-import-"));
  const backupFile = join(dir, "velto-ai-chats.json");
  const continuedFile = join(dir, "continued.json");
  const answers = join(dir, "answers.jsonl");
  writeFileSync(answers, `${JSON.stringify(backupFile)}\n${JSON.stringify(continuedFile)}\n`);
  const noCurrentNode = conversation("loose", "No current node", ["Question?", "Answer."], T0 + 90, false);
  const first = await exportZip(dir, "export.zip", [conversation("tenth", "From file ten", ["Hi", "Hello"]), noCurrentNode]);
  await start(velto, page, { KH_DIALOG_ANSWERS: answers });
  const body = await openSection(page, "set-import-from-other-chatbots");
  const chooser = body.locator('input[type="file"]');

  await chooser.setInputFiles(first);
  await expect(body.getByText("4 conversations found · 4 selected")).toBeVisible();
  // conversations-2.json comes before conversations-10.json.
  await expect(body.locator("li").first()).toContainText("Trip plans");
  await body.getByRole("button", { name: "Import 4 chats" }).click();
  await expect(body.getByText("4 chats imported. They are in the chat list under their original dates.")).toBeVisible();
  await expect.poll(async () => (await storedChats(page)).map((c) => c.id).sort()).toEqual(
    ["import-chatgpt-first", "import-chatgpt-img", "import-chatgpt-loose", "import-chatgpt-tenth"],
  );
  const chats = await storedChats(page);
  expect(chats.find((c) => c.id === "import-chatgpt-img")!.messages[0].content).toBe(
    "What is in this picture?\n\n[Image not included in the import: cat.png]",
  );
  expect(chats.find((c) => c.id === "import-chatgpt-loose")!.messages.map((m) => m.content)).toEqual(["Question?", "Answer."]);

  // The same export again: nothing selected, everything already imported.
  await chooser.setInputFiles(first);
  await expect(body.getByText("4 conversations found · 0 selected · 4 already imported")).toBeVisible();
  await expect(body.locator("[data-kh-import-mark]", { hasText: "Already imported" })).toHaveCount(4);
  await page.locator("#set-import-from-other-chatbots").screenshot({ path: testInfo.outputPath("import-list.png") });

  // "Trip plans" continued here: out through the backup, one more message, back in.
  const backup = await openSection(page, "set-chat-backup");
  await backup.getByRole("button", { name: "Export all chats" }).click();
  await expect(backup.getByText(`Saved 4 chats to ${backupFile}.`)).toBeVisible();
  const saved = JSON.parse(readFileSync(backupFile, "utf8"));
  expect(saved).toMatchObject({ app: "velto-ai", kind: "chat-export", version: 1, count: 4 });
  const trip = saved.conversations.find((c: { id: string }) => c.id === "import-chatgpt-first");
  trip.messages.push({ id: "here", role: "user", content: "Continued in Velto AI", timestamp: Date.now() });
  trip.updatedAt = Date.now();
  writeFileSync(continuedFile, JSON.stringify(saved));
  await backup.getByRole("button", { name: "Import chats" }).click();
  await expect(backup.getByText("Imported 1 chat, skipped 3 already present.")).toBeVisible();

  // A newer export where the same chat went on in the other service.
  const newer = await exportZip(dir, "newer.zip", []);
  const zip = await JSZip.loadAsync(readFileSync(newer));
  zip.file("conversations-2.json", JSON.stringify([conversation("first", "Trip plans", ["Where to go?", "Lisbon.", "And then?", "Porto."], T0 + 5000)]));
  writeFileSync(newer, Buffer.from(await zip.generateAsync({ type: "arraybuffer" })));
  const imports = await openSection(page, "set-import-from-other-chatbots");
  await imports.locator('input[type="file"]').setInputFiles(newer);
  await expect(imports.getByText("Continued in Velto AI, imports as a separate chat")).toBeVisible();
  await imports.getByRole("button", { name: "Import 1 chat" }).click();
  await expect(imports.getByText('came in as separate chat ending in "(from export)"', { exact: false })).toBeVisible();
  await expect.poll(async () => (await storedChats(page)).find((c) => c.id === "import-chatgpt-first~export-1700005000000")?.title).toBe("Trip plans (from export)");
  expect((await storedChats(page)).find((c) => c.id === "import-chatgpt-first")!.messages.at(-1)!.content).toBe("Continued in Velto AI");

  await imports.locator('input[type="file"]').setInputFiles(newer);
  await expect(imports.getByText("1 conversation found · 0 selected · 1 already imported")).toBeVisible();
});

test("chat backup: export through the save dialog, and importing that file finds every chat here", async ({ velto, page }) => {
  const dir = mkdtempSync(join(tmpdir(), "velto-backup-"));
  const file = join(dir, "all.json");
  const answers = join(dir, "answers.jsonl");
  writeFileSync(answers, `${JSON.stringify(file)}\n${JSON.stringify(file)}\n`);
  const zipPath = await exportZip(dir, "seed.zip", []);
  await start(velto, page, { KH_DIALOG_ANSWERS: answers });
  const imports = await openSection(page, "set-import-from-other-chatbots");
  await imports.locator('input[type="file"]').setInputFiles(zipPath);
  await imports.getByRole("button", { name: "Import 2 chats" }).click();
  await expect(imports.getByText("2 chats imported.", { exact: false })).toBeVisible();

  const body = await openSection(page, "set-chat-backup");
  await body.getByRole("button", { name: "Export all chats" }).click();
  await expect(body.getByText(`Saved 2 chats to ${file}.`)).toBeVisible();
  await body.getByRole("button", { name: "Import chats" }).click();
  await expect(body.getByText("Nothing new, all 2 chats were already here.")).toBeVisible();
});

test.describe("troubleshoot", () => {
  let ollama: Standin;
  test.beforeEach(async () => {
    const dir = mkdtempSync(join(tmpdir(), "velto-ollama-probe-"));
    const script = join(dir, "script.json");
    writeFileSync(script, JSON.stringify({ tags: { models: [] } }));
    ollama = await startStandin("ollama/server.py", { env: { OLLAMA_STANDIN_SCRIPT: script, STANDIN_OWNER_PID: String(process.pid) } });
  });
  test.afterEach(async () => ollama?.stop());

  test("the probe reports Ollama reachable, LM Studio not running, and today's log file", async ({ velto, page }, testInfo) => {
    const lmPort = await closedPort();
    const providers = { state: { providers: { openai: { id: "openai", name: "LM Studio", enabled: true, baseUrl: `http://127.0.0.1:${lmPort}/v1`, apiKey: "", isLocal: true } } }, version: 2 };
    await page.addInitScript(`try { if (!localStorage.getItem("kh-providers")) localStorage.setItem("kh-providers", ${JSON.stringify(JSON.stringify(providers))}); } catch (e) {}`);
    await start(velto, page);
    await invoke(page, "set_ollama_host", { host: ollama.url });
    const body = await openSection(page, "set-troubleshoot");
    await body.getByRole("button", { name: "Re-probe" }).click();
    await expect(body.locator('[data-kh-backend="Ollama"]')).toContainText("Reachable");
    await expect(body.locator('[data-kh-backend="LM Studio"]')).toContainText("Not running");
    await expect(body.locator('[data-kh-backend="LM Studio"] span[title]')).toHaveAttribute("title", /./);
    await expect(body.getByText("Velto AI version")).toBeVisible();
    const today = new Date();
    const stamp = `${today.getFullYear()}-${String(today.getMonth() + 1).padStart(2, "0")}-${String(today.getDate()).padStart(2, "0")}`;
    await expect(body.locator("[data-kh-log-file]")).toContainText(stamp);
    await page.locator("#set-troubleshoot").screenshot({ path: testInfo.outputPath("probe-report.png") });
  });

  test("outside the shell the probe explains that it needs the desktop app", async ({ velto, page }) => {
    await velto.start({ onboardingDone: true });
    await page.addInitScript(SETTINGS_SCRIPT);
    await page.goto(velto.origin + "/?shell=off");
    await expect(page.locator("[data-kh-header]")).toBeVisible();
    const body = await openSection(page, "set-troubleshoot");
    await expect(body.getByText("The diagnostics probe only runs in the desktop app. Nothing is wrong with this browser tab — it has no local backend behind it.")).toBeVisible();
    await expect(body.getByText("Written by the desktop app only. In the browser the console is the log.")).toBeVisible();
  });
});
