// The agent's image renders in the real host: the chat model asks for a
// picture through a native tool call, the backend starts the ComfyUI stand-in
// (a "GPU" start when the stand-in nvidia-smi and a torch that answers "cuda"
// are in place), the resident Ollama model is unloaded when the render does
// not fit beside it and loaded again afterwards, and the shell shows the
// hand-off's phases. Also the missing-file dialog, Stop mid-render, an input
// image on another loopback port, and a processor start.
import { comfyStandinFolder } from "./comfy_standin_folder";
import { copyFileSync, mkdirSync, readdirSync, readFileSync, writeFileSync } from "node:fs";
import { createServer, type Server } from "node:http";
import type { AddressInfo } from "node:net";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import type { Page } from "@playwright/test";
import { scenarioCatalogue } from "../src/create/workflows/testing/generic_catalogue";
import { AGENT_MODEL, lastAnswerText, ollamaText, ollamaToolCall, startAgentChat, stopButton, typeAndSend, type AgentChat } from "./agent_helpers";
import { expect, invoke, test, type VeltoHost } from "./fixtures";

const GB = 2 ** 30;
const STANDINS = resolve(dirname(fileURLToPath(import.meta.url)), "..", "..", "tests", "standins");
const OUTPUT = "velto_ai_00001_.png";
const DONE = "Here is your picture.";
const NOT_STARTED = "Image generation was not started.";

interface ComfyLogEntry {
  method: string;
  path: string;
  query: string;
  body: string;
}

const device = (gb: number) => ({ name: "cuda:0 Stand-in", type: "cuda", vram_total: gb * GB, vram_free: gb * GB });
const finished = {
  history: {
    status: { status_str: "success", completed: true, messages: [] },
    outputs: { "9": { images: [{ filename: OUTPUT, subfolder: "", type: "output" }] } },
  },
};

// A ComfyUI folder the backend starts as it starts ComfyUI: the stand-in's
// main.py serving the API stand-in's routes, in a real venv. With `gpu` the
// venv holds the torch stand-in answering "cuda" and PATH an nvidia-smi that
// succeeds, so the backend starts it without "--cpu".
function comfyInstall(velto: VeltoHost, state: Record<string, unknown>, gpu: boolean): string {
  const folder = comfyStandinFolder(velto.root, { state });
  if (gpu) {
    const lib = join(folder, "venv", "lib");
    const torch = join(lib, readdirSync(lib)[0], "site-packages", "torch");
    mkdirSync(torch, { recursive: true });
    copyFileSync(join(STANDINS, "torch", "__init__.py"), join(torch, "__init__.py"));
    writeFileSync(join(torch, "answer.txt"), "cuda");
    mkdirSync(velto.fakesDir, { recursive: true });
    writeFileSync(join(velto.fakesDir, "nvidia-smi"), '#!/bin/sh\n[ "$NVIDIA_SMI_STANDIN" = ok ] && exit 0\nexit 9\n', { mode: 0o755 });
  }
  return folder;
}

// The ComfyUI port of the host's config: closed until the backend starts ComfyUI there.
function comfyUrl(velto: VeltoHost): string {
  const config = JSON.parse(readFileSync(join(velto.dataHome, "velto-ai", "config.json"), "utf8")) as { comfyui_port: number };
  return `http://127.0.0.1:${config.comfyui_port}`;
}

async function comfyLog(velto: VeltoHost): Promise<ComfyLogEntry[]> {
  try {
    return (await (await fetch(`${comfyUrl(velto)}/__log`)).json()) as ComfyLogEntry[];
  } catch {
    return []; // not started yet
  }
}

const prompts = async (velto: VeltoHost) => (await comfyLog(velto)).filter((e) => e.method === "POST" && e.path.split("?")[0].endsWith("/prompt"));

// Every value the shell's hand-off line took, in order, and "gone" each time
// it went away; and every detail text it showed.
async function recordHandoffPhases(page: Page): Promise<void> {
  await page.addInitScript(() => {
    const seen: string[] = ((window as any).__handoffPhases = []);
    const details: string[] = ((window as any).__handoffDetails = []);
    let last: string | null = null;
    new MutationObserver(() => {
      const line = document.querySelector("[data-kh-handoff]");
      const detail = line?.querySelector("span.opacity-70")?.textContent ?? "";
      if (detail && details.at(-1) !== detail) details.push(detail);
      const phase = line?.getAttribute("data-phase") ?? null;
      if (phase === last) return;
      if (phase !== null || last !== null) seen.push(phase ?? "gone");
      last = phase;
    }).observe(document, { subtree: true, childList: true, characterData: true, attributes: true, attributeFilter: ["data-phase"] });
  });
}

const phases = (page: Page) => page.evaluate(() => (window as any).__handoffPhases as string[]);
const details = (page: Page) => page.evaluate(() => (window as any).__handoffDetails as string[]);

interface RenderWorld {
  chat: AgentChat;
  comfyFolder: string;
}

// The host with the ComfyUI install and the Ollama stand-in holding the chat
// model resident with 8 GB of graphics memory; the agent's first reply calls
// image_generate with `args`, its second says DONE.
async function openRenderChat(
  page: Page,
  velto: VeltoHost,
  options: { args: Record<string, unknown>; state: Record<string, unknown>; gpu?: boolean; settings?: Record<string, unknown> },
): Promise<RenderWorld> {
  const gpu = options.gpu ?? true;
  const comfyFolder = comfyInstall(velto, options.state, gpu);
  await recordHandoffPhases(page);
  const chat = await startAgentChat(
    page,
    velto,
    { size_vram: { [AGENT_MODEL]: 8 * GB }, chat: { replies: [ollamaToolCall("image_generate", options.args), ollamaText(DONE)] } },
    { env: gpu ? { NVIDIA_SMI_STANDIN: "ok" } : { NVIDIA_SMI_STANDIN: "fail" }, settings: { exclusiveVramMode: "auto", ...(options.settings ?? {}) } },
  );
  try {
    await invoke(page, "set_comfyui_path", { path: comfyFolder });
    await fetch(`${chat.ollama.server.url}/api/generate`, { method: "POST", body: JSON.stringify({ model: AGENT_MODEL, prompt: "" }) });
  } catch (error) {
    await chat.finish();
    throw error;
  }
  return { chat, comfyFolder };
}

// Sends `text` and approves the image_generate call it brings.
async function askForPicture(page: Page, text: string): Promise<void> {
  await typeAndSend(page, text);
  const pending = page.getByTestId("tool-approval");
  await expect(pending).toContainText("Requesting approval: image_generate", { timeout: 30_000 });
  await pending.getByRole("button", { name: "Approve", exact: true }).click();
}

// The tool message the agent's second request carried back.
async function toolResult(chat: AgentChat): Promise<string> {
  const chats = await chat.ollama.chats();
  expect(chats.length).toBeGreaterThanOrEqual(2);
  const tool = chats[1].messages.filter((message) => message.role === "tool");
  expect(tool).toHaveLength(1);
  return tool[0].content;
}

const isUnload = (e: { path?: string; body?: string }) => e.path === "/api/generate" && [0, "0", "0s"].includes(JSON.parse(e.body || "{}").keep_alive);
const isLoad = (e: { path?: string; body?: string }) => e.path === "/api/generate" && !isUnload(e);

async function residentModels(chat: AgentChat): Promise<string[]> {
  const ps = (await (await fetch(`${chat.ollama.server.url}/api/ps`)).json()) as { models: { name: string }[] };
  return ps.models.map((m) => m.name);
}

const SDXL_STATE = (gb: number) => ({ devices: [device(gb)], object_info: scenarioCatalogue({ checkpoints: ["sdxl_base.safetensors"] }), on_prompt: finished });

const CARDS = [
  { gb: 12, unloads: true },
  { gb: 24, unloads: false },
];

for (const card of CARDS) {
  test(`an SDXL image on a ${card.gb} GB card: ${card.unloads ? "the chat model is unloaded for the render and loaded again" : "the chat model stays loaded"}`, async ({ velto, page }) => {
    test.setTimeout(180_000);
    const world = await openRenderChat(page, velto, { args: { prompt: "a harbour at dawn", model: "sdxl" }, state: SDXL_STATE(card.gb) });
    try {
      const before = (await world.chat.ollama.log()).length;
      await askForPicture(page, "Draw a harbour at dawn");
      await expect(lastAnswerText(page)).toHaveText(DONE, { timeout: 60_000 });

      const answer = await toolResult(world.chat);
      const [line, address] = answer.split("\n");
      expect(line).toBe(`Image generated: ${OUTPUT} (prompt: "a harbour at dawn")`);
      expect(address).toMatch(new RegExp(`/view\\?filename=${OUTPUT.replace(/\./g, "\\.")}&subfolder=&type=output$`));

      // ComfyUI was started on the card, got the prompt under the page's client id, and its socket.
      const record = JSON.parse(readFileSync(join(world.comfyFolder, "standin-record.json"), "utf8")) as { argv: string[] };
      expect(record.argv).not.toContain("--cpu");
      const sent = await prompts(velto);
      expect(sent).toHaveLength(1);
      const clientId = JSON.parse(sent[0].body).client_id as string;
      expect(clientId).toMatch(/^kh-/);
      expect((await comfyLog(velto)).some((e) => e.path.split("?")[0].endsWith("/ws") && e.query.includes(`clientId=${clientId}`))).toBe(true);

      const ollama = (await world.chat.ollama.log()).slice(before);
      if (card.unloads) {
        const unload = ollama.findIndex(isUnload);
        expect(unload).toBeGreaterThanOrEqual(0);
        expect(JSON.parse(ollama[unload].body!).model).toBe(AGENT_MODEL);
        expect(ollama.slice(unload + 1).some((e) => e.path === "/api/ps")).toBe(true);
        const reload = ollama.findIndex((e, i) => i > unload && isLoad(e));
        expect(reload).toBeGreaterThan(unload);
        expect(JSON.parse(ollama[reload].body!).model).toBe(AGENT_MODEL);
      } else {
        expect(ollama.filter(isUnload)).toEqual([]);
      }
      expect(await residentModels(world.chat)).toEqual([AGENT_MODEL]);

      // With nothing unloaded the restore ends in the moment it starts, too
      // soon for the line to show it.
      const shown = (await phases(page)).filter((phase) => card.unloads || phase !== "restoring_text");
      const expected = card.unloads
        ? ["deciding", "freeing_vram", "loading_image_model", "generating", "restoring_text", "gone"]
        : ["deciding", "loading_image_model", "generating", "gone"];
      expect(shown).toEqual(expected);
    } finally {
      await world.chat.finish();
    }
  });
}

const FIXUP_CASES = [
  { answer: "confirm", result: (text: string) => expect(text.split("\n")[0]).toBe(`Image generated: ${OUTPUT} (prompt: "a lighthouse")`) },
  { answer: "decline", result: (text: string) => expect(text.startsWith(`${NOT_STARTED} `)).toBe(true) },
];

for (const fixup of FIXUP_CASES) {
  test(`a FLUX render without its VAE asks for the file: ${fixup.answer}`, async ({ velto, page }) => {
    test.setTimeout(180_000);
    // The VAE is on disk but ComfyUI lists it only after a refresh.
    const state = {
      devices: [device(12)],
      object_info: scenarioCatalogue({ unets: ["flux1-dev.safetensors"], textEncoders: ["t5xxl_fp8_e4m3fn.safetensors", "clip_l.safetensors"], vaes: [] }),
      listed_after: [{ node: "VAELoader", field: "vae_name", file: "ae.safetensors", refreshes: 1 }],
      on_prompt: finished,
    };
    const world = await openRenderChat(page, velto, { args: { prompt: "a lighthouse", model: "flux" }, state });
    try {
      mkdirSync(join(world.comfyFolder, "models", "vae"), { recursive: true });
      writeFileSync(join(world.comfyFolder, "models", "vae", "ae.safetensors"), Buffer.alloc(4096, 1));
      await askForPicture(page, "Draw a lighthouse");

      const dialog = page.getByRole("dialog", { name: "One more file is needed" });
      await expect(dialog).toBeVisible({ timeout: 90_000 });
      await expect(dialog).toContainText("ae.safetensors");
      if (fixup.answer === "confirm") await dialog.getByRole("button", { name: /^Download.* and render$/ }).click();
      else await dialog.getByRole("button", { name: "Cancel", exact: true }).click();
      await expect(dialog).toBeHidden();

      await expect(lastAnswerText(page)).toHaveText(DONE, { timeout: 60_000 });
      fixup.result(await toolResult(world.chat));
      // The file was already in place: the download answered so, without a transfer.
      const onDisk = (await details(page)).some((text) => text.endsWith("ae.safetensors is already on disk."));
      expect(onDisk).toBe(fixup.answer === "confirm");
      const refreshed = (await comfyLog(velto)).some((e) => e.path.startsWith("/api/refresh"));
      expect(refreshed).toBe(fixup.answer === "confirm");
      expect(await prompts(velto)).toHaveLength(fixup.answer === "confirm" ? 1 : 0);
      expect(await residentModels(world.chat)).toEqual([AGENT_MODEL]);
    } finally {
      await world.chat.finish();
    }
  });
}

test("Stop mid-render cancels the render, takes the prompt out of ComfyUI's queue and loads the chat model again", async ({ velto, page }) => {
  test.setTimeout(180_000);
  // The prompt waits in ComfyUI's queue and never runs.
  const state = { ...SDXL_STATE(12), on_prompt: { queue: "pending", events: [] } };
  const world = await openRenderChat(page, velto, { args: { prompt: "a slow harbour", model: "sdxl" }, state });
  try {
    await askForPicture(page, "Draw a slow harbour");
    await expect.poll(async () => (await prompts(velto)).length, { timeout: 90_000 }).toBe(1);
    await expect.poll(async () => residentModels(world.chat)).toEqual([]);
    await stopButton(page).click();

    await expect.poll(async () => (await comfyLog(velto)).some((e) => e.path.endsWith("/queue") && e.method === "POST" && e.body.includes('"delete"')), { timeout: 30_000 }).toBe(true);
    const queue = (await (await fetch(`${comfyUrl(velto)}/queue`)).json()) as { queue_pending: unknown[] };
    expect(queue.queue_pending).toEqual([]);
    await expect.poll(async () => residentModels(world.chat), { timeout: 30_000 }).toEqual([AGENT_MODEL]);
    await expect(page.getByTestId("tool-block").last()).toContainText("Image generation cancelled.", { timeout: 30_000 });
    await expect.poll(() => phases(page)).toContain("gone");
  } finally {
    await world.chat.finish();
  }
});

test("an input image on another loopback port is never fetched and the render is refused", async ({ velto, page }) => {
  test.setTimeout(180_000);
  const requests: string[] = [];
  const bait: Server = createServer((request, response) => {
    requests.push(request.url ?? "");
    response.writeHead(200, { "Content-Type": "image/png" }).end(Buffer.alloc(64, 7));
  });
  await new Promise<void>((done) => bait.listen(0, "127.0.0.1", done));
  const input = `http://127.0.0.1:${(bait.address() as AddressInfo).port}/secret.png`;
  const world = await openRenderChat(page, velto, { args: { prompt: "the same, in blue", model: "sdxl", inputImage: input }, state: SDXL_STATE(12) });
  try {
    await askForPicture(page, "Make it blue");
    await expect(lastAnswerText(page)).toHaveText(DONE, { timeout: 60_000 });
    const answer = await toolResult(world.chat);
    expect(answer).toContain(`could not read input image "${input}"`);
    expect(answer.startsWith("Image generation failed: ")).toBe(true);
    expect(requests).toEqual([]);
    expect(await prompts(velto)).toEqual([]);
    expect(await residentModels(world.chat)).toEqual([AGENT_MODEL]);
  } finally {
    await world.chat.finish();
    await new Promise((done) => bait.close(done));
  }
});

test("a render with no image model installed answers with Get new, whose link opens the Model Manager on Image", async ({ velto, page }) => {
  test.setTimeout(180_000);
  const world = await openRenderChat(page, velto, { args: { prompt: "a lighthouse at dusk" }, state: { devices: [device(12)], object_info: scenarioCatalogue({}) } });
  try {
    await askForPicture(page, "Draw a lighthouse");
    await expect(lastAnswerText(page)).toHaveText(DONE, { timeout: 60_000 });
    expect(await toolResult(world.chat)).toContain("Error: No image model installed. Download one from Models → Get new");
    await page.getByTestId("tool-block").getByRole("button", { name: "Open the Model Manager" }).click();
    const view = page.locator("[data-kh-view=ModelManager]");
    await expect(view).toHaveAttribute("data-kh-tab", "new");
    await expect(view).toHaveAttribute("data-kh-category", "image");
    await expect(view.locator("[data-kh-found]").first()).toContainText("FLUX.1 [schnell] FP8");
  } finally {
    await world.chat.finish();
  }
});

test("a processor start unloads nothing and a render that runs out of time says it ran on the processor", async ({ velto, page }) => {
  test.setTimeout(180_000);
  // The prompt runs and reports one step of a thousand, then nothing: the 3 s budget runs out.
  const state = { ...SDXL_STATE(12), on_prompt: { queue: "running", events: [] } };
  const world = await openRenderChat(page, velto, { args: { prompt: "a harbour", model: "sdxl" }, state, gpu: false, settings: { imageGenTimeoutMinutes: 0.05 } });
  try {
    const before = (await world.chat.ollama.log()).length;
    await askForPicture(page, "Draw a harbour");
    const running = async () => {
      try {
        const queue = (await (await fetch(`${comfyUrl(velto)}/queue`)).json()) as { queue_running: [number, string][] };
        return queue.queue_running[0]?.[1] ?? null;
      } catch {
        return null; // ComfyUI not started yet
      }
    };
    await expect.poll(running, { timeout: 60_000 }).not.toBeNull();
    const progress = { type: "progress", data: { value: 1, max: 1000, prompt_id: await running() } };
    await fetch(`${comfyUrl(velto)}/__ws/send`, { method: "POST", body: JSON.stringify({ frames: [{ text: JSON.stringify(progress) }] }) });

    await expect(lastAnswerText(page)).toHaveText(DONE, { timeout: 60_000 });
    const record = JSON.parse(readFileSync(join(world.comfyFolder, "standin-record.json"), "utf8")) as { argv: string[] };
    expect(record.argv).toContain("--cpu");
    const answer = await toolResult(world.chat);
    expect(answer).toMatch(/^Image generation hit the 1 minute budget and was cancelled so the GPU is free again\./);
    expect(answer).toContain(" Image generation is running on the CPU because no supported GPU path is active, so it is many times slower than it would be on a card.");
    expect((await world.chat.ollama.log()).slice(before).filter((e) => e.path === "/api/generate")).toEqual([]);
    expect(await residentModels(world.chat)).toEqual([AGENT_MODEL]);
    expect(await phases(page)).not.toContain("freeing_vram");
  } finally {
    await world.chat.finish();
  }
});
